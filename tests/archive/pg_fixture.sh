#!/usr/bin/env bash
# Starts or stops the throw-away PostgreSQL server of the archive tests.
#   pg_fixture.sh start STATEFILE   initdb into a new folder, start the
#                                   server on a free local port (socket in that
#                                   folder), write "port" and "folder" lines
#   pg_fixture.sh restart STATEFILE stop that server, wait 3 s, start it again
#   pg_fixture.sh stop STATEFILE    stop that server and remove its folder
# The folders go under TOLVANE_PG_BASE (default /tmp; the benchmark may put
# them in memory). PostgreSQL refuses to run as root, so as root the server
# runs as "postgres".
# A server belongs to the process that ran "start" (CTest, or the script that
# called it), named with its start time in the folder's file "owner". A test
# run that is killed never runs its "stop": every start and stop therefore
# also stops the servers whose owner has ended. Folders without an owner
# file are never touched.
set -euo pipefail
action=$1
state=$2
base=${TOLVANE_PG_BASE:-/tmp}

bindir=$(pg_config --bindir 2>/dev/null || true)
if [ ! -x "$bindir/initdb" ]; then
    bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi

as_server_user() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

stop_server() {
    local folder=$1
    if [ -d "$folder/data" ]; then
        as_server_user "$bindir/pg_ctl" -D "$folder/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$folder"
}

# The start time of a process, in clock ticks since boot (field 22 of its
# stat line; the command name before it may hold blanks and parentheses).
start_time() {
    local line
    line=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    line=${line##*) }
    # shellcheck disable=SC2086
    set -- $line
    echo "${20}"
}

# Whether the process named by an owner file ("pid starttime") still runs;
# a number taken over by another process counts as ended.
owner_alive() {
    local pid started now
    read -r pid started <"$1" 2>/dev/null || return 0  # unreadable: leave it
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    kill -0 "$pid" 2>/dev/null || return 1
    now=$(start_time "$pid") || return 0
    [ -z "$started" ] || [ "$now" = "$started" ]
}

stop_abandoned_servers() {
    local owner
    for owner in "$base"/tolvane-pg.*/owner; do
        [ -f "$owner" ] || continue
        owner_alive "$owner" || stop_server "$(dirname "$owner")"
    done
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

case $action in
start)
    stop_abandoned_servers
    folder=$(mktemp -d "$base/tolvane-pg.XXXXXX")
    trap 'stop_server "$folder"; rm -f "$state"' ERR
    printf '%s %s\n' "$PPID" "$(start_time "$PPID")" >"$folder/owner"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres "$folder"
    fi
    chmod 700 "$folder"
    as_server_user "$bindir/initdb" -D "$folder/data" -U tolvane_test -A trust -E UTF8 --no-sync \
        >"$folder/initdb.log" 2>&1
    started=
    for attempt in 1 2 3 4 5 6 7 8; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        port_in_use "$port" && continue
        if as_server_user "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
            -o "-p $port -k $folder -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null; then
            started=yes
            break
        fi
    done
    if [ -z "$started" ]; then
        cat "$folder/server.log" >&2 || true
        false
    fi
    mkdir -p "$(dirname "$state")"
    printf '%s\n%s\n' "$port" "$folder" >"$state"
    echo "PostgreSQL on 127.0.0.1:$port ($folder)"
    ;;
restart)
    # The server goes away for a few seconds and comes back on its port, as
    # an operator's restart would do it.
    port=$(sed -n 1p "$state")
    folder=$(sed -n 2p "$state")
    as_server_user "$bindir/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null
    sleep 3
    as_server_user "$bindir/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 60 \
        -o "-p $port -k $folder -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
    ;;
stop)
    if [ -f "$state" ]; then
        stop_server "$(sed -n 2p "$state")"
        rm -f "$state"
    fi
    stop_abandoned_servers
    ;;
*)
    echo "usage: $0 start|restart|stop STATEFILE" >&2
    exit 2
    ;;
esac
