#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demonstration program on its sample database.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
cd "${BUILD_DIR:-build}/demo"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "There is no display to show the window on. Run the demo under a virtual one:" >&2
    echo "    xvfb-run -s '-screen 0 1024x768x24' scripts/demo.sh" >&2
    exit 1
fi
exec ./vesk-demo
