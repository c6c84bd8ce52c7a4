#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests: made with initdb in a temporary folder, started
# with pg_ctl listening on a Unix socket in that folder only (no TCP port), and removed again.
#   cluster.sh start STATE_FILE   writes the socket folder into STATE_FILE
#   cluster.sh stop STATE_FILE    stops the cluster and removes its folder
#   cluster.sh stop-server STATE_FILE / start-server STATE_FILE
#                                 stops the server as an administrator would (pg_ctl stop -m
#                                 fast) and starts it again, for tests of a lost connection
# As root the server runs as the user "postgres", which Debian's postgresql package makes.
set -euo pipefail
command=$1
state=$2

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -x $bindir/initdb ]] || { echo "cluster.sh: no PostgreSQL server (Debian: postgresql)" >&2; exit 1; }

as_owner() {
    if ((EUID == 0)); then runuser -u postgres -- "$@"; else "$@"; fi
}

stop() {
    [[ -f $state ]] || return 0
    local folder
    folder=$(cat "$state")
    if [[ -d $folder/data ]]; then
        # A test killed while it held a server process stopped (SIGSTOP) leaves it so: let
        # every process of this cluster run again, or none of them can end.
        local postmaster
        postmaster=$(head -n 1 "$folder/data/postmaster.pid" 2>/dev/null || true)
        if [[ $postmaster =~ ^[0-9]+$ ]]; then
            kill -CONT "$postmaster" $(pgrep -P "$postmaster") 2>/dev/null || true
        fi
        as_owner "$bindir/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$folder" "$state"
}

start_server() {
    local folder=$1
    as_owner "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$folder' -c fsync=off" start \
        >/dev/null || { cat "$folder/server.log" >&2; false; }
}

case $command in
start)
    stop # a cluster left over by a run that was killed
    folder=$(mktemp -d /tmp/vesk-pg.XXXXXX)
    chmod 755 "$folder"
    ((EUID == 0)) && chown postgres: "$folder"
    echo "$folder" >"$state"
    trap 'stop' ERR
    as_owner "$bindir/initdb" -D "$folder/data" --auth=trust --encoding=UTF8 --locale=C.UTF-8 \
        -U vesk >"$folder/initdb.log" 2>&1 || { cat "$folder/initdb.log" >&2; false; }
    # The role vesk_login signs in with a password (the tests make it), so that they can show
    # that connections made later, on other threads or after a lost connection, still sign in.
    as_owner sed -i '1i local all vesk_login scram-sha-256' "$folder/data/pg_hba.conf"
    start_server "$folder"
    as_owner "$bindir/createdb" -h "$folder" -U vesk vesk
    echo "PostgreSQL cluster on the socket in $folder"
    ;;
stop)
    stop
    ;;
stop-server)
    as_owner "$bindir/pg_ctl" -D "$(cat "$state")/data" -m fast -w stop >/dev/null
    ;;
start-server)
    start_server "$(cat "$state")"
    ;;
*)
    echo "usage: cluster.sh start|stop|stop-server|start-server STATE_FILE" >&2
    exit 2
    ;;
esac
