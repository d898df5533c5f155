#!/usr/bin/env bash
# The PostgreSQL fixture stops the servers of test runs that have ended
# without their stop, and only those: a server whose owner still runs, and a
# folder that has no owner file, are left alone.
set -euo pipefail
fixture=$(dirname "$0")/pg_fixture.sh
scratch=$(mktemp -d /tmp/pg-fixture-test.XXXXXX)
holder=
cleanup() {
    [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
    bash "$fixture" stop "$scratch/live.state" >/dev/null 2>&1 || true
    bash "$fixture" stop "$scratch/dead.state" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

answers() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Owner alive: a shell that waits after it has run start.
bash -c 'bash "$1" start "$2" >/dev/null; touch "$3"; exec sleep 300' _ \
    "$fixture" "$scratch/live.state" "$scratch/live.started" &
holder=$!
for _ in $(seq 600); do
    [ -f "$scratch/live.started" ] && break
    sleep 0.1
done
[ -f "$scratch/live.started" ] || fail "the live owner's server did not start"
# Owner ended: a shell that runs start and ends, as a killed test run does.
bash -c 'bash "$1" start "$2" >/dev/null; true' _ "$fixture" "$scratch/dead.state"
live_port=$(sed -n 1p "$scratch/live.state")
live_folder=$(sed -n 2p "$scratch/live.state")
dead_port=$(sed -n 1p "$scratch/dead.state")
dead_folder=$(sed -n 2p "$scratch/dead.state")
answers "$dead_port" || fail "the ended owner's server is not running before the stop"
# A folder of the fixture's name but without an owner file, as older fixtures left.
ownerless=$(mktemp -d /tmp/tolvane-pg.XXXXXX)
touch "$ownerless/keep"

bash "$fixture" stop "$scratch/none.state"

[ ! -d "$dead_folder" ] || fail "the ended owner's folder $dead_folder is still there"
answers "$dead_port" && fail "the ended owner's server still answers on $dead_port"
[ -d "$live_folder" ] || fail "the live owner's folder was removed"
answers "$live_port" || fail "the live owner's server was stopped"
[ -f "$ownerless/keep" ] || fail "a folder without an owner file was touched"
rm -rf "$ownerless"
echo "abandoned server stopped, the others left"
