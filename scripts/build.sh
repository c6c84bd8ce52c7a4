#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR); extra CMake options may come as
# arguments, e.g. -DVESK_SANITIZE=ON. Between the two, checks that every package the configure
# step found is one scripts/setup.sh installs, so what works here works on a new machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
# The configure step's own chatter is left out; what it leaves out of the build is shown.
configure_log=$(cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" 2>&1) ||
    { printf '%s\n' "$configure_log" >&2; exit 1; }
grep -E '^-- Leaving out' <<<"$configure_log" || true
scripts/check-packages.sh "$build_dir"
cmake --build "$build_dir" -j"$(nproc)"
