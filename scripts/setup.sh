#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12, when it is missing. Run as root.
set -euo pipefail

packages=(
    build-essential cmake
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    libqt6sql6-sqlite
    libsqlite3-dev sqlite3
    mdbtools-dev pkg-config
    qt6-tools-dev qt6-tools-dev-tools
    xvfb xauth xdotool imagemagick x11-utils
    dbus at-spi2-core python3-pyatspi
    fonts-liberation fonts-dejavu-core
    clang libclang-rt-14-dev
)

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
