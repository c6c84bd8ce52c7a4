#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12, when it is missing. Run as root.
# --list prints the packages, one per line, and installs nothing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    # Qt Widgets and Qt Test; the offscreen platform for the widget tests; Qt Sql with its
    # SQLite and PostgreSQL drivers for the benchmark's peer.
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libqt6sql6-sqlite libqt6sql6-psql
    # Qt Designer's CMake packages for the Designer plugin and its test (Designer's package
    # needs Qt OpenGL's, which qt6-base-dev only recommends).
    qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev
    # The engines: SQLite, mdbtools for Access files, libpq for PostgreSQL servers, ICU to order
    # text as a server's ICU collation does.
    libsqlite3-dev sqlite3 mdbtools-dev libpq-dev libicu-dev
    # The PostgreSQL server the tests start a throwaway cluster of (tests/postgres/cluster.sh),
    # and the C library's locale sources for the tests' collations of languages.
    postgresql locales
    # The end-to-end test of the real program: a virtual display, real X input, screenshots.
    xvfb xauth xdotool imagemagick x11-utils fonts-liberation fonts-dejavu-core
    # The AT-SPI test: a session bus, the accessibility bus and a Python client of it.
    dbus at-spi2-core python3-pyatspi
    # The sanitizer build and the fuzz targets.
    clang libclang-rt-14-dev
    # scripts/check-packages.sh: which package a file comes from, and what packages depend on.
    dpkg apt
)

if [[ ${1:-} == --list ]]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The PostgreSQL tests compare text in a language's collation of the C library (en_US.UTF-8),
# which Debian builds only on request; and the component must order it as the server does.
if ! locale -a 2>/dev/null | grep -qix 'en_US.utf8'; then
    echo "Building the locale en_US.UTF-8"
    localedef -i en_US -c -f UTF-8 -A /usr/share/locale/locale.alias en_US.UTF-8
fi
