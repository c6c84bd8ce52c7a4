#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR); extra CMake options may come as
# arguments, e.g. -DVESK_SANITIZE=ON. Between the two, checks that every package the configure
# step found is one scripts/setup.sh installs, so what works here works on a new machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
scripts/check-packages.sh "$build_dir"
cmake --build "$build_dir" -j"$(nproc)"
