#!/usr/bin/env bash
# End-to-end test of the demonstration program as a person uses it: the real vesk-demo on a
# virtual X display of its own, driven by real X input (xdotool, through the XTEST extension),
# checked by what the screen shows and by what ends up in the database file.
#
#   demo_e2e.sh VESK_DEMO VESK_MKDB
#
# What it does: starts Xvfb on the first free display of :91..:99, makes a database of 200
# generated records in a temporary directory and starts the program there. Then it clicks a
# row, turns the wheel, types a new wheel distance into the spin box, turns the wheel again (also
# with Alt held, and over the scroll bar), Ctrl+clicks a second row, deletes both rows with
# Ctrl+Del, confirms with Return and closes the program with its Close button. Screenshots show
# the current row in dark green while the grid has the focus and the selected rows in blue;
# afterwards exactly the two rows are gone from the file and the program has exited with 0.
#
# Focus without a window manager: the display runs none, and none is needed. Qt places the
# window itself, at the position its layout stores. But it does not take the X input focus for
# its first window: the server's focus stays PointerRoot, Qt never sees the window activated,
# and the grid would not get the keyboard focus. So the script gives the window the focus with
# `xdotool windowfocus` (XSetInputFocus), which works without a window manager;
# `xdotool windowactivate` does not, as it asks a window manager through _NET_ACTIVE_WINDOW.
# The confirmation box of a window that has the focus does take it on its own; the script
# focuses the box all the same, so that Return cannot go elsewhere. Keys and clicks are sent
# through XTEST to whatever has the focus (never with --window, which sends synthetic events).
#
# Every step that can wait has a bound of its own, and the whole script runs under `timeout`
# (VESK_E2E_TIME_LIMIT seconds, 180 by default); the Xvfb and the program are ended on any exit.
# KEEP_E2E_FILES=1 keeps the temporary directory (database, screenshot, logs) for a look.

set -euo pipefail


name=demo_e2e
time_limit=${VESK_E2E_TIME_LIMIT:-180}
source "$(dirname "$(realpath "$0")")/bounded.sh" "$@"

for tool in Xvfb xdotool xdpyinfo import convert sqlite3; do
    command -v "$tool" >/dev/null || {
        echo "demo_e2e: FAILED: '$tool' is missing (scripts/setup.sh installs it)" >&2
        exit 1
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/demo_e2e.XXXXXX")
xvfb_pid=""
demo_pid=""
step="starting"

cleanup() {
    local status=$?
    if [[ -n "$demo_pid" ]] && kill -0 "$demo_pid" 2>/dev/null; then
        kill "$demo_pid" 2>/dev/null || true
        wait "$demo_pid" 2>/dev/null || true
    fi
    if [[ -n "$xvfb_pid" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if ((status != 0)); then
        echo "demo_e2e: the program's output:" >&2
        sed 's/^/    /' "$work/demo.log" >&2 2>/dev/null || true
        [[ -n "${KEEP_E2E_FILES:-}" ]] && echo "demo_e2e: files kept in $work" >&2
    fi
    [[ -z "${KEEP_E2E_FILES:-}" ]] && rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'echo "demo_e2e: FAILED: interrupted while $step" >&2; exit 1' TERM INT HUP

fail() {
    echo "demo_e2e: FAILED while $step: $*" >&2
    exit 1
}

# ---- the display ----

step="starting Xvfb"
display=""
for number in {91..99}; do
    [[ -e "/tmp/.X$number-lock" || -e "/tmp/.X11-unix/X$number" ]] && continue
    Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # Ready once a client can connect and the display's lock file names this server; gone
    # when another server took the number meanwhile.
    for _ in {1..100}; do
        kill -0 "$xvfb_pid" 2>/dev/null || break
        if xdpyinfo -display ":$number" >/dev/null 2>&1; then
            [[ "$(tr -d ' ' <"/tmp/.X$number-lock" 2>/dev/null)" == "$xvfb_pid" ]] &&
                display=":$number"
            break
        fi
        sleep 0.1
    done
    [[ -n "$display" ]] && break
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
done
[[ -n "$display" ]] ||
    fail "no free display among :91..:99, or Xvfb does not start: $(tail -n3 "$work/xvfb.log")"
export DISPLAY=$display
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# ---- the program ----

step="making the database"
cd "$work"
"$mkdb" --rows 200 database.mdb >"$work/mkdb.log" 2>&1 || fail "$(cat "$work/mkdb.log")"
db="$work/database.mdb"
count() { sqlite3 "$db" "SELECT count(*) FROM main $*"; }
# The rowid of the record at a 1-based record number, in the grid's order.
rowid_at() { sqlite3 "$db" "SELECT rowid FROM main ORDER BY rowid LIMIT 1 OFFSET $(($1 - 1))"; }

step="starting vesk-demo"
"$demo" >"$work/demo.log" 2>&1 &
demo_pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vesk DBGrid Demo$' | head -n1) ||
    fail "no window named 'Vesk DBGrid Demo' appeared within 20 seconds"
[[ -n "$window" ]] || fail "no window named 'Vesk DBGrid Demo'"
eval "$(xdotool getwindowgeometry --shell "$window")"
wx=$X
wy=$Y
[[ "$WIDTH" == 406 && "$HEIGHT" == 319 ]] ||
    fail "the window's client area is ${WIDTH}x${HEIGHT}, not 406x319"
xdotool windowfocus --sync "$window"

# ---- reading the screen ----

shot="$work/shot.png"
screenshot() { import -window root "$shot"; }
# The colour of a pixel of the last screenshot, as RRGGBB.
pixel() { convert "$shot" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
# Checks a pixel of the last screenshot.
expect_pixel() { # what x y RRGGBB
    local got
    got=$(pixel "$2" "$3")
    [[ "${got^^}" == "${4^^}" ]] || fail "$1: pixel ($2,$3) is #$got, expected #$4"
}
# Takes screenshots until a pixel shows the colour that the input just sent should bring, for
# at most 10 seconds: the program handles input and repaints in its own time. The checks that
# follow read the same screenshot. Each step waits for a colour that differs from the one
# before its input, so that it cannot pass on a screen the input has not reached yet.
wait_for_pixel() { # what x y RRGGBB
    local got=""
    for _ in {1..50}; do
        screenshot
        got=$(pixel "$2" "$3")
        [[ "${got^^}" == "${4^^}" ]] && return 0
        sleep 0.2
    done
    fail "$1: pixel ($2,$3) is #$got, expected #$4 (waited 10 seconds)"
}

readonly Green=004000 Blue=0000FF White=FFFFFF

# Where the grid's rows are, found on the screen: the rows are separated by silver lines, which
# a vertical strip through the second column crosses. The grid covers the window's client area
# from (8,8), 389x274; its columns are 150 pixels wide. The strip runs through the middle of the
# second column, clear of its numbers whichever side of the cell they are drawn on, so that it
# also reads each row's background colour.
strip_x=$((wx + 8 + 227))
click_x=$((wx + 8 + 60))

step="finding the grid's rows"
lines=()
for _ in {1..50}; do
    screenshot
    mapfile -t lines < <(convert "$shot" -crop "1x274+${strip_x}+$((wy + 8))" +repage txt:- |
        awk -F'[,:]' '/#C0C0C0/ { print $2 + 0 }')
    ((${#lines[@]} >= 12)) && break
    sleep 0.2
done
((${#lines[@]} >= 12)) || fail "found ${#lines[@]} row lines in the grid, expected a screenful"
pitch=$((lines[1] - lines[0]))
# The middle of visible row r (0 = the first data row), on the screen.
row_y() { echo $((wy + 8 + lines[$1] - pitch / 2)); }

step="checking the first screen"
# At its first activation the grid has the focus: record 1 is current and dark green.
wait_for_pixel "the current row at the start" "$strip_x" "$(row_y 0)" $Green
expect_pixel "another row at the start" "$strip_x" "$(row_y 1)" $White
expect_pixel "the window's background" $((wx + 200)) $((wy + 300)) 78ABF8

# The records the test deletes, by the rowid that stays theirs.
first=$(rowid_at 3)
second=$(rowid_at 11)

step="clicking the third row"
xdotool mousemove "$click_x" "$(row_y 2)" click 1
wait_for_pixel "the clicked row" "$strip_x" "$(row_y 2)" $Green
expect_pixel "the row that was current" "$strip_x" "$(row_y 0)" $White

step="turning the wheel by 1"
# One notch towards the user (button 5) with the spin box at 1: record 4 becomes current, and
# record 3 stays selected.
xdotool click 5
wait_for_pixel "the row the wheel went to" "$strip_x" "$(row_y 3)" $Green
expect_pixel "the clicked row, selected" "$strip_x" "$(row_y 2)" $Blue

step="typing 6 into the spin box"
xdotool mousemove $((wx + 62 + 14)) $((wy + 288 + 11)) click 1
xdotool key ctrl+a
xdotool type 6
# Over the grid the wheel belongs to the spin box, which has the focus: nothing moves.
xdotool mousemove "$click_x" "$(row_y 5)" click 5
# Without the focus the current row is drawn like any other; the selected one stays blue.
wait_for_pixel "the current row, grid not focused" "$strip_x" "$(row_y 3)" $White
expect_pixel "the selected row, grid not focused" "$strip_x" "$(row_y 2)" $Blue

step="going back to the grid with Tab"
# Tab goes round from the spin box to the grid without touching the selection. The current
# record is still the one from before the notch over the grid.
xdotool key Tab
wait_for_pixel "the current row, grid focused again" "$strip_x" "$(row_y 3)" $Green

step="turning the wheel by 6"
xdotool click 5
wait_for_pixel "the row 6 records on" "$strip_x" "$(row_y 9)" $Green
expect_pixel "the row the wheel left" "$strip_x" "$(row_y 3)" $White
xdotool click 4
wait_for_pixel "the row 6 records back" "$strip_x" "$(row_y 3)" $Green
xdotool click 5
wait_for_pixel "the row 6 records on again" "$strip_x" "$(row_y 9)" $Green

step="turning the wheel with Alt held"
# X11 hands Qt a vertical wheel turned with Alt held as a horizontal one; it is still the
# grid's notch.
xdotool keydown alt click 4 keyup alt
wait_for_pixel "the row 6 records back, with Alt" "$strip_x" "$(row_y 3)" $Green
xdotool keydown alt click 5 keyup alt
wait_for_pixel "the row 6 records on, with Alt" "$strip_x" "$(row_y 9)" $Green

step="turning the wheel over the scroll bar"
# Over the grid's own scroll bar a notch is the grid's notch too, not the bar's three lines.
xdotool mousemove $((wx + 8 + 389 - 8)) $((wy + 8 + 137)) click 4
wait_for_pixel "the row 6 records back, over the scroll bar" "$strip_x" "$(row_y 3)" $Green
xdotool click 5
wait_for_pixel "the row 6 records on, over the scroll bar" "$strip_x" "$(row_y 9)" $Green

step="Ctrl+clicking the eleventh row"
xdotool keydown ctrl mousemove "$click_x" "$(row_y 10)" click 1 keyup ctrl
wait_for_pixel "the Ctrl+clicked row" "$strip_x" "$(row_y 10)" $Green
expect_pixel "the first selected row" "$strip_x" "$(row_y 2)" $Blue
expect_pixel "the row the wheel left" "$strip_x" "$(row_y 9)" $White

step="deleting the two rows with Ctrl+Del"
[[ "$(count)" == 200 ]] || fail "the database holds $(count) records before the deletion"
xdotool key ctrl+Delete
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^vesk-demo$' | head -n1) ||
    fail "no confirmation box appeared within 10 seconds"
# While the box has the focus, both selected rows show in blue (both lie outside the box).
wait_for_pixel "the current row behind the box" "$strip_x" "$(row_y 10)" $Blue
expect_pixel "the first selected row behind the box" "$strip_x" "$(row_y 2)" $Blue
xdotool windowfocus --sync "$box"
# Return presses the box's default button, OK.
xdotool key Return
for _ in {1..50}; do
    [[ "$(count)" == 200 ]] || break
    sleep 0.2
done
[[ "$(count)" == 198 ]] || fail "the database holds $(count) records, expected 198"
[[ "$(count "WHERE rowid IN ($first, $second)")" == 0 ]] ||
    fail "the selected records (rowid $first and $second) are still there"

step="closing with the Close button"
xdotool mousemove $((wx + 300 + 48)) $((wy + 288 + 12)) click 1
for _ in {1..100}; do
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$demo_pid" 2>/dev/null && fail "the program is still running 10 seconds after Close"
status=0
wait "$demo_pid" || status=$?
demo_pid=""
((status == 0)) || fail "the program exited with $status"

step="checking the database after the program"
[[ "$(count)" == 198 ]] || fail "the database holds $(count) records after the program"
[[ "$(sqlite3 "$db" 'PRAGMA integrity_check')" == ok ]] || fail "the database is damaged"
echo "demo_e2e: passed"
