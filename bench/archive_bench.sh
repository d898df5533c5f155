#!/usr/bin/env bash
# Archive server benchmark: starts a PostgreSQL of its own, puts waiting
# documents made from small real print jobs into the WWS database, starts 1,
# 2 and 4 servers (tolvane --service) on it, waits until the queue is empty,
# checks that every document was archived once with its own PDF, and prints
# documents per second and each server's peak memory. Then one server
# archives a journal of 30 000 print lines, timed from put to archived.
#
#   bash bench/archive_bench.sh                  2 000 documents, 1 2 4 servers
#   bash bench/archive_bench.sh --count 300 --servers "1 2"
#   bash bench/archive_bench.sh --logs DIR       keep the servers' logs in DIR
#   bash bench/archive_bench.sh --repeat 3       each round three times: every run,
#                                                then the median and the spread
#   bash bench/archive_bench.sh --processes 4    kestran32prozesse of each server
#                                                (default: not set, the cores)
#   TMPDIR=/dev/shm bash bench/archive_bench.sh  work files and PostgreSQL in memory
#
# Run as root, PostgreSQL runs as the user "postgres" (it refuses root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

count=2000 rounds="1 2 4" journal_lines=30000 keep_logs= repeat=1 processes=
while [ $# -gt 0 ]; do
    case $1 in
    --logs) keep_logs=$2; shift ;;
    --count) count=$2; shift ;;
    --servers) rounds=$2; shift ;;
    --journal) journal_lines=$2; shift ;;
    --repeat) repeat=$2; shift ;;
    --processes) processes=$2; shift ;;
    *) echo "usage: $0 [--count N] [--servers \"1 2 4\"] [--journal LINES] [--repeat R] [--processes P] [--logs DIR]" >&2
       exit 2 ;;
    esac
    shift
done

build=$root/build-archive-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j8 --target tolvane tolvane-db kestran32 >/dev/null
tolvane=$build/archive_server/tolvane
tool=$build/archive_server/tolvane-db
kestran=$build/converter/kestran32

# The work files and the PostgreSQL go under TMPDIR (default /tmp): in
# memory (TMPDIR=/dev/shm) the figures do not depend on other users' disk
# writes.
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-bench-XXXXXX")
export TOLVANE_PG_BASE=${TMPDIR:-/tmp}
chmod 755 "$work"
pg_state=$work/pg.state
servers=()
cleanup() {
    for pid in "${servers[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    bash "$root/tests/archive/pg_fixture.sh" stop "$pg_state" || true
    if [ -n "$keep_logs" ]; then
        mkdir -p "$keep_logs" && cp "$work"/*.log "$keep_logs"/ 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
bash "$root/tests/archive/pg_fixture.sh" start "$pg_state" >/dev/null
port=$(sed -n 1p "$pg_state")
pg_folder=$(sed -n 2p "$pg_state")

# The small jobs of the public corpus: under 10 KB each.
jobs=$work/jobs
mkdir -p "$jobs"
for file in /work/shared/corpus/pcl5/*; do
    case $file in *.md) continue ;; esac
    [ "$(stat -c %s "$file")" -lt 10240 ] && cp "$file" "$jobs/"
done

# Settings of every server and of the tool: one per-user settings file.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=offscreen
export PGUSER=tolvane_test
# The servers make their tables at every connection; their notices about
# tables that exist already are no news here.
export PGOPTIONS="-c client_min_messages=warning"
settings() {
    mkdir -p "$XDG_CONFIG_HOME/ZureveRerodi"
    cat >"$XDG_CONFIG_HOME/ZureveRerodi/ZureveRerodi.conf" <<EOF
[Server]
wwsip=127.0.0.1
wwsport=$port
arip=127.0.0.1
arport=$port
backend=postgres
pguser=tolvane_test
dbprefix=$1
kestran32=$kestran
${processes:+kestran32prozesse=$processes}
EOF
}

sql() {  # sql DATABASE STATEMENT: one value per line
    psql -X -q -A -t -h 127.0.0.1 -p "$port" -d "$1" -c "$2"
}

waiting() { sql "${prefix}ferrow" "SELECT COUNT(*) FROM ar_dokumente"; }

# cpu_ticks PID [self|children|all]: CPU time (user and system) in clock ticks
# of the process itself, of its ended children that it waited for, or both
cpu_ticks() {
    local line which=${2:-all}
    line=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    line=${line##*) }
    # shellcheck disable=SC2086
    set -- $line
    case $which in
    self) echo $((${12} + ${13})) ;;
    children) echo $((${14} + ${15})) ;;
    *) echo $((${12} + ${13} + ${14} + ${15})) ;;
    esac
}

# PostgreSQL's CPU so far: the postmaster with its ended backends, and the
# backends that still run
postgres_ticks() {
    local master total child
    master=$(head -n 1 "$pg_folder/data/postmaster.pid")
    total=$(cpu_ticks "$master")
    for child in $(cat "/proc/$master/task/$master/children" 2>/dev/null); do
        total=$((total + $(cpu_ticks "$child" self)))
    done
    echo "$total"
}

rss_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

# start_servers N: each with its own temporary directory and log
start_servers() {
    servers=()
    for s in $(seq 1 "$1"); do
        mkdir -p "$work/temp$s"
        temp=$work/temp$s "$tolvane" --service >"$work/$prefix$s.log" 2>&1 &
        servers+=($!)
    done
}

# stop_servers: SIGTERM, then wait; keeps each server's peak memory in MB
# and the CPU ticks of the servers and of their converters
stop_servers() {
    peaks="" server_ticks=0 converter_ticks=0
    for pid in "${servers[@]}"; do
        peaks+=" $(awk '{ printf "%.1f", $1 / 1024 }' <<<"$(rss_kb "$pid" VmHWM)")"
        server_ticks=$((server_ticks + $(cpu_ticks "$pid" self)))
        converter_ticks=$((converter_ticks + $(cpu_ticks "$pid" children)))
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
    servers=()
}

# wait_empty TOTAL: until no document waits; fails after 60 s without progress
wait_empty() {
    local left last=-1 still=0
    rss_early=""
    while :; do
        left=$(waiting)
        [ "$left" -eq 0 ] && return 0
        for pid in "${servers[@]}"; do
            if ! kill -0 "$pid" 2>/dev/null; then
                echo "a server ended with $left documents waiting; server logs:" >&2
                tail -n 5 "$work/$prefix"*.log >&2
                return 1
            fi
        done
        if [ -z "$rss_early" ] && [ "$left" -le $(($1 * 9 / 10)) ]; then
            rss_early=$(for pid in "${servers[@]}"; do rss_kb "$pid" VmRSS; done | awk '{ printf " %.1f", $1 / 1024 }')
        fi
        if [ "$left" -eq "$last" ]; then
            still=$((still + 1))
            if [ $still -ge 600 ]; then
                echo "no progress for 60 s with $left documents waiting; server logs:" >&2
                tail -n 5 "$work/$prefix"*.log >&2
                return 1
            fi
        else
            still=0 last=$left
        fi
        sleep 0.1
    done
}

# check_archive TOTAL: every document archived once, with a PDF that qpdf
# accepts and whose marker page names that document
check_archive() {
    local db=${prefix}fwarchiv
    local rows distinct
    rows=$(sql "$db" "SELECT COUNT(*) FROM ar_dokumente")
    distinct=$(sql "$db" "SELECT COUNT(DISTINCT (firma, belart, belnr, datum)) FROM ar_dokumente WHERE picsw = 2")
    if [ "$rows" -ne "$1" ] || [ "$distinct" -ne "$1" ]; then
        echo "archive holds $rows documents, $distinct distinct with a PDF; $1 were put" >&2
        return 1
    fi
    mkdir -p "$work/pdf"
    sql "$db" "SELECT id || ' ' || firma || ' ' || belart || ' ' || belnr FROM ar_dokumente" >"$work/archived"
    local bad
    bad=$(xargs -P 8 -L 1 bash -c '
        pdf='"$work"'/pdf/$0.pdf
        "'"$tool"'" pdf "$0" "$pdf" 2>/dev/null && qpdf --check "$pdf" >/dev/null 2>&1 &&
            pdftotext "$pdf" - 2>/dev/null | grep -q "Beleg $1 $2 $3\$" || echo "$0"
        rm -f "$pdf"' <"$work/archived" | wc -l)
    if [ "$bad" -ne 0 ]; then
        echo "$bad archived documents lack their own valid PDF" >&2
        return 1
    fi
}

# A backup that is not due, so that the servers only transfer.
no_backup_today() {
    sql "${prefix}fwarchiv" "UPDATE ar_para SET lastbackup = CURRENT_DATE, backuptime = '23:59:59'" >/dev/null
}

# cpu_shares SECONDS: the cores the servers, their converters and
# PostgreSQL kept busy on average over the run
cpu_shares() {
    awk -v s="$1" -v t="$(getconf CLK_TCK)" -v a="$server_ticks" -v b="$converter_ticks" -v c="$pg_ticks" \
        'BEGIN { printf "%.2f %.2f %.2f", a / t / s, b / t / s, c / t / s }'
}

# median_spread DIGITS VALUES...: "median (min-max)" with that many decimals
median_spread() {
    local digits=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v f="%.${digits}f" '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf f " (" f "-" f ")", m, v[1], v[NR] }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %4s %6s %8s %8s %8s  %-24s %-24s %s\n' servers run docs seconds docs/s x1 "RSS MB at 10%" "peak RSS MB" \
    "cores used: servers converters PostgreSQL"
one=""
for n in $rounds; do
    rates=()
    for r in $(seq 1 "$repeat"); do
        prefix=bench${n}_${r}_
        settings "$prefix"
        "$tool" init
        no_backup_today
        "$tool" load --count "$count" --jobs "$jobs" >/dev/null
        start=$(date +%s.%N)
        pg_start=$(postgres_ticks)
        start_servers "$n"
        wait_empty "$count"
        end=$(date +%s.%N)
        pg_ticks=$(($(postgres_ticks) - pg_start))
        stop_servers
        check_archive "$count"
        seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
        rate=$(awk -v c="$count" -v s="$seconds" 'BEGIN { printf "%.1f", c / s }')
        rates+=("$rate")
        printf '%-8s %4s %6s %8s %8s %8s  %-24s %-24s %s\n' "$n" "$r" "$count" "$seconds" "$rate" "" "${rss_early# }" \
            "${peaks# }" "$(cpu_shares "$seconds")"
    done
    median=$(median_spread 1 "${rates[@]}")
    [ -z "$one" ] && one=${median%% *}
    ratio=$(awk -v r="${median%% *}" -v o="$one" 'BEGIN { printf "%.2f", r / o }')
    printf '%-8s %4s %6s %8s %8s %8s\n' "$n" median "$count" "" "$median" "$ratio"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

# The journal: lines of a cash journal, each indexed by its Bon-Nr. or EA-Nr.
journal=$work/journal.pcl
awk -v n="$journal_lines" 'BEGIN {
    printf "\033E"
    for (i = 1; i <= n; i++)
        printf (i % 2 ? "Bon-Nr.: %06d  Kasse 3  Betrag %d,%02d\r\n" : "EA-Nr.: %06d  Artikel %d  Menge %d\r\n"), i, i % 997, i % 100
    printf "\f\033E"
}' >"$journal"
convert_start=$(date +%s.%N)
"$kestran" "$journal" "$work/journal.pdf" >/dev/null 2>&1
convert_end=$(date +%s.%N)
times=()
for r in $(seq 1 "$repeat"); do
    prefix=bench_journal_${r}_
    settings "$prefix"
    "$tool" init
    no_backup_today
    start_servers 1
    start=$(date +%s.%N)
    "$tool" put --firma 1 --belart KJ --belnr 1 --datum 2024-03-01 --dok "$journal" >/dev/null
    wait_empty 1
    end=$(date +%s.%N)
    stop_servers
    entries=$(sql "${prefix}fwarchiv" "SELECT COUNT(*) FROM ar_extind")
    if [ "$entries" -ne "$journal_lines" ]; then
        echo "the journal has $entries index entries, not $journal_lines" >&2
        exit 1
    fi
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')")
done
awk -v c="$convert_start" -v d="$convert_end" -v l="$journal_lines" -v t="$(median_spread 2 "${times[@]}")" \
    'BEGIN { printf "journal of %d lines (%d index entries): archived in %s s, median (spread); the conversion alone %.2f s\n", l, l, t, d - c }'
