#!/usr/bin/env bash
# Sets up, builds and converts the example job into examples/letter.pdf, then
# runs one archive cycle on the embedded SQLite default: the example is put as
# a waiting document, archived by the server without windows, and its PDF is
# extracted into examples/letter-archived.pdf.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
./build/converter/kestran32 -S examples/letter.pcl examples/letter.pdf
echo "Wrote examples/letter.pdf"

# The cycle runs with settings and databases of its own, so that the user's
# own archive settings are neither read nor changed.
scratch=$(mktemp -d /tmp/tolvane-demo-XXXXXX)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" temp="$scratch"
export TOLVANE_KESTRAN32="$PWD/build/converter/kestran32"
mkdir -p "$XDG_CONFIG_HOME/ZureveRerodi"
cat >"$XDG_CONFIG_HOME/ZureveRerodi/ZureveRerodi.conf" <<EOF
[Server]
backend=sqlite
datadir=$scratch/db
wwsip=localhost
wwsport=1
arip=localhost
arport=2
EOF

db=./build/archive_server/tolvane-db
$db init
$db put --firma 1 --belart RE --belnr 4711 --datum 2024-03-01 --dok examples/letter.pcl >/dev/null
env -u DISPLAY ./build/archive_server/tolvane --service 2>"$scratch/service.log" &
server=$!
for _ in $(seq 300); do
    [ -n "$($db list)" ] && [ -z "$($db list --wws)" ] && break
    sleep 0.1
done
kill -TERM "$server"
wait "$server" || true
server=
archived=$($db list | cut -f1 | head -n 1)
if [ -z "$archived" ]; then
    cat "$scratch/service.log" >&2
    echo "The example was not archived." >&2
    exit 1
fi
$db pdf "$archived" examples/letter-archived.pdf
echo "Archived the example as document $archived; its PDF is examples/letter-archived.pdf"
