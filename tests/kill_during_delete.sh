#!/usr/bin/env bash
# Deletion that cannot half-happen. Runs vesk-delete-victim, which deletes every 3rd record of
# a fresh 60,000-record database with one DeleteRecords call, and kills it with SIGKILL at a
# random moment: in some rounds before the deletion starts, in most while it runs. After every
# kill the sqlite3 command-line program opens the file first (rolling back what the killed
# program left half-done) and checks that the file is sound and holds either every record or
# every record but exactly the selected ones.
#
# Usage: kill_during_delete.sh VESK-DELETE-VICTIM VESK-MKDB
# Exits 0 when every round passed, 1 on the first failure, with a message saying what failed.

set -u

if [[ $# -ne 2 ]]; then
    echo "usage: $0 VESK-DELETE-VICTIM VESK-MKDB" >&2
    exit 2
fi
victim=$1
mkdb=$2
rows=60000
every=3
rounds=20
# Records at positions 0, 3, 6, ...: rowids 1, 4, 7, ... in a table numbered 1 to $rows.
selected=$(((rows + every - 1) / every))
read_timeout=60

if ! command -v sqlite3 >/dev/null; then
    echo "kill_during_delete: FAIL: the sqlite3 command-line program is needed (apt-get install sqlite3)" >&2
    exit 1
fi

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "kill_during_delete: FAIL: round $round: $*" >&2
    if [[ -s $work/stderr ]]; then
        echo "  the victim said:" >&2
        sed 's/^/    /' "$work/stderr" >&2
    fi
    exit 1
}

now_ms() {
    echo $((${EPOCHREALTIME/./} / 1000))
}

sleep_ms() {
    sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"
}

# True when the file's rollback journal holds pages to put back: SQLite writes the journal's
# magic number only once it is about to change the database file itself. A journal without it
# (or none at all) means the database file was never touched.
journal_is_live() {
    [[ -s $db-journal ]] &&
        [[ $(od -A n -t x1 -N 8 "$db-journal" | tr -d ' \n') == d9d505f920a163d7 ]]
}

db=$work/database.mdb
fifo=$work/output
mkfifo "$fifo"

# Starts the victim on a fresh database; its output comes in on file descriptor 3.
start_victim() {
    rm -f "$db" "$db-journal"
    "$mkdb" --rows "$rows" "$db" >/dev/null 2>"$work/stderr" || fail "vesk-mkdb could not make the database"
    local layout
    layout=$(sqlite3 "$db" "SELECT count(*) || ' ' || min(rowid) || ' ' || max(rowid) FROM main")
    [[ $layout == "$rows 1 $rows" ]] ||
        fail "the fresh database is not numbered 1 to $rows (count, first, last: $layout)"
    # A round that kills the victim may catch a sanitized build in its leak check at exit, which
    # then complains that it cannot stop its threads. Only round 0, which is never killed, checks
    # for leaks.
    local leaks=1
    ((round > 0)) && leaks=0
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=$leaks" \
        "$victim" "$db" "$every" >"$fifo" 2>"$work/stderr" &
    pid=$!
    exec 3<"$fifo"
    seen_selected=
    seen_deleting=
    seen_done=
}

# Reads the victim's lines until one matches $1 or the output ends; false if it never came.
read_until() {
    local line
    while IFS= read -r -t "$read_timeout" -u 3 line; do
        case $line in
        "selected "*) seen_selected=$line ;;
        deleting) seen_deleting=1 ;;
        done) seen_done=1 ;;
        esac
        [[ $line == $1 ]] && return 0
    done
    return 1
}

# Lets the victim finish by itself (a sanitized build may take a while to exit) and reaps it.
reap_victim() {
    read_until "(end of output)"
    exec 3<&-
    wait "$pid" 2>/dev/null
    status=$?
    pid=
}

# Kills the victim, drains what it printed before it died, and reaps it.
kill_victim() {
    kill -KILL "$pid" 2>/dev/null
    reap_victim
}

# The checks after a round; $1 is what the round must have left: all, deleted or either.
check_file() {
    local expected=$1 integrity counts total kept still
    [[ ! -s $work/stderr ]] || fail "the victim reported an error"
    if [[ -n $seen_selected && $seen_selected != "selected $selected of $rows" ]]; then
        fail "the victim selected something else: \"$seen_selected\", not \"selected $selected of $rows\""
    fi
    # The first opener rolls back a journal left with pages to put back; a journal may stay
    # behind only if it has none.
    integrity=$(sqlite3 "$db" "PRAGMA integrity_check" 2>&1)
    [[ $integrity == ok ]] || fail "PRAGMA integrity_check says: $integrity"
    ! journal_is_live || fail "sqlite3 opened the file but left its journal to roll back"
    counts=$(sqlite3 "$db" "SELECT count(*), coalesce(sum((rowid - 1) % $every <> 0), 0),
                                   coalesce(sum((rowid - 1) % $every = 0), 0) FROM main" 2>&1)
    [[ $counts =~ ^[0-9]+\|[0-9]+\|[0-9]+$ ]] || fail "sqlite3 could not count the records: $counts"
    IFS='|' read -r total kept still <<<"$counts"
    [[ $kept == $((rows - selected)) ]] ||
        fail "$((rows - selected - kept)) records that were not selected are gone (count $total)"
    case $expected:$still in
    all:$selected | deleted:0 | either:$selected | either:0) ;;
    *) fail "$total records left: expected $([[ $expected == all ]] && echo "all $rows" ||
        echo "$rows or $((rows - selected))"); $still of the $selected selected records are still there" ;;
    esac
    result="$total records"
}

# Round 0 lets the deletion finish, to learn how long it takes on this machine.
round=0
start_victim
started=$(now_ms)
read_until deleting || fail "the victim never said \"deleting\""
began=$(now_ms)
read_until done || fail "the victim never said \"done\""
duration=$(($(now_ms) - began))
# How long the victim takes to open the table and select the records.
startup=$((began - started))
reap_victim
[[ $status == 0 ]] || fail "the victim exited with status $status"
check_file deleted
echo "round 0: not killed; selecting took $startup ms, the deletion $duration ms; $result"
((duration < 1)) && duration=1
((startup < 1)) && startup=1

before=0
during=0
interrupted=0
writing=0
for ((round = 1; round <= rounds; round++)); do
    start_victim
    if ((RANDOM % 4 == 0)); then
        # Before the deletion: while the victim opens the table or selects the records.
        delay=$((RANDOM % startup))
        sleep_ms "$delay"
        kill_victim
        what="killed $delay ms after it started"
        expected=all
        if [[ -n $seen_deleting ]]; then
            what="$what, as the deletion ran"
            expected=either
        fi
        ((before++))
    else
        read_until deleting || fail "the victim never said \"deleting\""
        delay=$((RANDOM % (duration + duration / 5 + 1)))
        sleep_ms "$delay"
        kill_victim
        what="killed $delay ms into the deletion"
        expected=either
        ((during++))
    fi
    if [[ -n $seen_done ]]; then
        what="$what, after it finished"
        expected=deleted
    elif journal_is_live; then
        what="$what, half-way through writing the file"
        ((interrupted++))
        ((writing++))
    elif [[ -e $db-journal ]]; then
        what="$what, its transaction open"
        ((interrupted++))
    fi
    [[ $status == 137 || $status == 0 ]] || fail "the victim exited with status $status"
    check_file "$expected"
    echo "round $round: $what; $result"
done

echo "kill_during_delete: $rounds rounds: $before killed before the deletion, $during during it;" \
    "$interrupted left the transaction open, $writing of them half-way through writing the file"
if ((interrupted == 0)); then
    echo "kill_during_delete: FAIL: no round killed the victim while its transaction was open," \
        "so nothing was shown; the deletion took $duration ms in round 0" >&2
    exit 1
fi
echo "kill_during_delete: PASS"
