#!/usr/bin/env bash
# What a screen reader gets from the real demo program: vesk-demo on a virtual X display of its
# own, on a D-Bus session of its own with the AT-SPI bus, read by an AT-SPI client
# (atspi_check.py, through the Atspi GObject bindings) and driven by real X input (xdotool).
#
#   atspi_e2e.sh VESK_DEMO VESK_MKDB
#
# The client finds the program's table, compares its row count, headers and the cells of the
# first rows with the database, clicks a row and presses Down twice, and checks that each move
# gives a focus event for the new current record's cell with that record's text, and that the
# cell is the table's focused cell. Qt's AT-SPI bridge talks to the bus only while a screen
# reader is said to run: QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 stands in for one.
#
# Xvfb picks a free display itself (-displayfd). The whole script runs under `timeout`
# (VESK_E2E_TIME_LIMIT seconds, 120 by default); Xvfb, the bus and the program end on any exit.

set -euo pipefail

readonly Here=$(dirname "$(realpath "$0")")

name=atspi_e2e
time_limit=${VESK_E2E_TIME_LIMIT:-120}
source "$Here/bounded.sh" "$@"

# The system's Python: the Atspi bindings are Debian packages.
readonly Python=/usr/bin/python3
readonly BusLauncher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb xdotool dbus-run-session sqlite3 "$BusLauncher" "$Python"; do
    command -v "$tool" >/dev/null || {
        echo "atspi_e2e: FAILED: '$tool' is missing (scripts/setup.sh installs it)" >&2
        exit 1
    }
done
"$Python" -c "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi" ||
    {
        echo "atspi_e2e: FAILED: the Atspi Python bindings are missing" \
            "(python3-pyatspi; scripts/setup.sh installs them)" >&2
        exit 1
    }

# Inside the D-Bus session: the AT-SPI bus, the program, the client.
if [[ -n "${VESK_ATSPI_SESSION:-}" ]]; then
    bus_pid=""
    demo_pid=""
    finish() {
        local status=$?
        for pid in $demo_pid $bus_pid; do
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        done
        exit "$status"
    }
    trap finish EXIT
    "$BusLauncher" --launch-immediately >"$VESK_ATSPI_WORK/bus.log" 2>&1 &
    bus_pid=$!
    cd "$VESK_ATSPI_WORK"
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$demo" >"$VESK_ATSPI_WORK/demo.log" 2>&1 &
    demo_pid=$!
    window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vesk DBGrid Demo$' |
        head -n1) || {
        echo "atspi_e2e: FAILED: no window 'Vesk DBGrid Demo' within 20 seconds" >&2
        exit 1
    }
    # No window manager: give the window the X input focus directly.
    xdotool windowfocus --sync "$window"
    "$Python" -W ignore::DeprecationWarning "$Here/atspi_check.py" "$VESK_ATSPI_WORK/database.mdb"
    exit
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/atspi_e2e.XXXXXX")
xvfb_pid=""
cleanup() {
    local status=$?
    if [[ -n "$xvfb_pid" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if ((status != 0)); then
        for log in demo bus xvfb; do
            [[ -s "$work/$log.log" ]] && echo "atspi_e2e: $log output:" >&2 &&
                sed 's/^/    /' "$work/$log.log" >&2
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in {1..100}; do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
[[ -s "$work/display" ]] || {
    echo "atspi_e2e: FAILED: Xvfb did not start" >&2
    exit 1
}
export DISPLAY=":$(tr -d '\n' <"$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

"$mkdb" --rows 200 "$work/database.mdb" >"$work/mkdb.log" 2>&1 || {
    echo "atspi_e2e: FAILED: $(cat "$work/mkdb.log")" >&2
    exit 1
}
VESK_ATSPI_SESSION=1 VESK_ATSPI_WORK="$work" dbus-run-session -- bash "$0" "$demo" "$mkdb" \
    2> >(grep -v 'Failed to set fd limit' >&2)
