#!/usr/bin/env bash
# The package check that every build runs: it passes for this build, and it fails, naming the
# package, when the list of packages scripts/setup.sh installs lacks one the build uses.
#   check_packages.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1
build_dir=$2
check=$source_dir/scripts/check-packages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check_packages: FAIL: $*" >&2
    sed 's/^/    /' "$work/said" >&2
    exit 1
}

"$check" "$build_dir" >"$work/said" 2>&1 || fail "the check refuses this build"

# libpq-dev brings libpq.pc, which the configure step reads; nothing else on the list needs it.
"$source_dir/scripts/setup.sh" --list | grep -vxF libpq-dev >"$work/packages"
VESK_SETUP_PACKAGES=$work/packages "$check" "$build_dir" >"$work/said" 2>&1 &&
    fail "the check passes although the package list lacks libpq-dev"
grep -q 'libpq.pc from the Debian package libpq-dev' "$work/said" ||
    fail "the check failed without naming libpq.pc and libpq-dev"
echo "check_packages: PASS"
