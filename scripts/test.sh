#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first in the ordinary build (static
# libraries), then in a build of shared libraries with AddressSanitizer and
# UndefinedBehaviorSanitizer (leaks included), then each fuzz target for a short while.
# VESK_QUICK=1 runs the ordinary build's tests only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh
ctest --test-dir build --output-on-failure -j2

if [[ ${VESK_QUICK:-0} != 1 ]]; then
    BUILD_DIR=build-asan scripts/build.sh -DVESK_SANITIZE=ON -DBUILD_SHARED_LIBS=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
        LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j2
    FUZZ_SECONDS=${FUZZ_SECONDS:-30} scripts/fuzz.sh
fi
