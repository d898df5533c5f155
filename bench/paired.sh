#!/usr/bin/env bash
# Paired timing against an earlier revision: builds kestran32 from REVISION
# and from the working tree, makes the jobs the speed targets are judged on
# and converts each with the two binaries in turn, for ROUNDS rounds of a
# best of five each.  Prints the medians of the wall-clock and CPU seconds,
# how many times faster the tree's wall time is, and the PDF sizes.  Two
# builds run in turn see the same load and the same disk; figures taken on
# another day do not (a busy disk alone made the old raster path twice as
# slow).
#
#   bash bench/paired.sh [--rounds N] [--quick] REVISION
#
# The working files go to /tmp, as in bench/run.sh, so that waiting on the
# disk counts.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=5 quick=0 revision=
while [ $# -gt 0 ]; do
    case $1 in
    --rounds) rounds=$2; shift ;;
    --quick) quick=1 ;;
    *) revision=$1 ;;
    esac
    shift
done
[ -n "$revision" ] || { echo "usage: bash bench/paired.sh [--rounds N] [--quick] REVISION" >&2; exit 2; }
commit=$(git rev-parse --verify "$revision^{commit}")

# shellcheck source=bench/lib.sh
. bench/lib.sh
build_bench_tools
refbin=$(build_revision "$commit")

work=$(mktemp -d /tmp/kestran-paired-XXXXXX)
trap 'rm -rf "$work"' EXIT
export PDFTMP=$work TMP=$work

# job|switch
if [ $quick -eq 1 ]; then
    cases=("text 1000|-CNONE" "text 1000|" "groff man|" "ljet4 300 5|" "ljet4 600 5|")
else
    cases=("text 10000|-CNONE" "text 10000|" "groff man|" "ljet4 300 20|" "ljet4 600 20|")
fi

# median: the middle of the numbers on standard input
median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "against ${commit:0:12}, $rounds rounds in turn; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-13s %-7s | %8s %8s | %8s %8s | %6s | %9s %9s %6s\n' \
    job switch "old wall" "old CPU" "new wall" "new CPU" "x wall" "old PDF KB" "new PDF KB" "size"
for c in "${cases[@]}"; do
    job=${c%%|*} switch=${c#*|}
    name=$(echo "$job" | tr ' ' '_')
    make_job "$job" "$work/$name.pcl" >/dev/null
    : > "$work/old.times"
    : > "$work/new.times"
    for _ in $(seq "$rounds"); do
        for side in old new; do
            b=$bin
            [ $side = old ] && b=$refbin
            # shellcheck disable=SC2086
            "$timed" 5 "$b" -S $switch "$work/$name.pcl" "$work/$side.pdf" >> "$work/$side.times"
        done
    done
    read -r ow oc < <(echo "$(cut -d' ' -f2 "$work/old.times" | median) $(cut -d' ' -f1 "$work/old.times" | median)")
    read -r nw nc < <(echo "$(cut -d' ' -f2 "$work/new.times" | median) $(cut -d' ' -f1 "$work/new.times" | median)")
    os=$(stat -c %s "$work/old.pdf") ns=$(stat -c %s "$work/new.pdf")
    awk -v j="$job" -v s="${switch:-default}" -v ow="$ow" -v oc="$oc" -v nw="$nw" -v nc="$nc" -v os="$os" -v ns="$ns" \
        'BEGIN { printf "%-13s %-7s | %8.4f %8.4f | %8.4f %8.4f | %6.2f | %9.0f %9.0f %5.1f%%\n",
                 j, s, ow, oc, nw, nc, ow / nw, os / 1024, ns / 1024, 100 * ns / os }'
    rm -f "$work/$name.pcl"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
