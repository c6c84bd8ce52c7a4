#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR); extra CMake options may come as
# arguments, e.g. -DVESK_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
