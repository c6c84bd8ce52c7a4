#!/usr/bin/env bash
# Fails when the configure step in the build folder found a CMake package, a library or a
# pkg-config module that comes from a Debian package scripts/setup.sh does not install (neither
# itself nor through what it depends on). Such a package was installed here by hand, and a new
# machine, which gets only what scripts/setup.sh installs, would stop at the configure step.
#   scripts/check-packages.sh [BUILD_DIR]
# VESK_SETUP_PACKAGES may name a file with the package list to hold the build against instead of
# what scripts/setup.sh --list prints (the check's own test leaves a package out that way).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
cache="$build_dir/CMakeCache.txt"
[[ -f $cache ]] || { echo "check-packages: no $cache: configure first" >&2; exit 2; }

if [[ -n ${VESK_SETUP_PACKAGES:-} ]]; then
    mapfile -t listed <"$VESK_SETUP_PACKAGES"
else
    mapfile -t listed < <(scripts/setup.sh --list)
fi
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${listed[@]}" 2>/dev/null | grep -vE '^ |<' | sort -u)

# What the configure step read: each CMake package's config file, each library it found by
# path, and the .pc file of each pkg-config module it looked up.
used=()
while IFS= read -r dir; do
    config=$(ls "$dir"/*[Cc]onfig.cmake 2>/dev/null | head -n 1 || true)
    [[ -n $config ]] && used+=("$config")
done < <(sed -n 's/^[A-Za-z0-9_]*_DIR:PATH=\(\/.*\)$/\1/p' "$cache" | sort -u)
while IFS= read -r library; do
    used+=("$library")
done < <(grep -v '^OPENGL_glu_LIBRARY' "$cache" | # FindOpenGL looks for GLU; nothing links it
    sed -n 's/^[A-Za-z0-9_]*_LIBRARY[A-Z_]*:FILEPATH=\(\/.*\)$/\1/p' | sort -u)
while IFS= read -r module; do
    pcdir=$(pkg-config --variable=pcfiledir "$module" 2>/dev/null || true)
    [[ -n $pcdir ]] && used+=("$pcdir/$module.pc")
done < <(sed -n 's/^__pkg_config_arguments_[A-Za-z0-9_]*:INTERNAL=//p' "$cache" | tr ';' '\n' |
    grep -vxE 'REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH' |
    sed 's/[<>=].*//' | sort -u)

status=0
for file in "${used[@]}"; do
    owner=$(dpkg -S "$(readlink -f "$file")" 2>/dev/null | head -n 1 | sed 's/: \/.*//') || true
    [[ -n $owner ]] || continue # not from a package: built or copied by hand, not ours to judge
    covered=0
    for package in ${owner//,/ }; do
        grep -qxF "${package%%:*}" <<<"$closure" && covered=1
    done
    if ((!covered)); then
        echo "check-packages: the build uses $file from the Debian package ${owner}," \
            "which scripts/setup.sh does not install: add it there" >&2
        status=1
    fi
done
((status)) || echo "check-packages: all ${#used[@]} files the configure step found come from packages scripts/setup.sh installs"
exit $status
