#!/usr/bin/env bash
# Converter benchmark: generates its own PCL jobs, converts each with -CNONE
# and with the default compression, and prints input MB/s, pages/s, peak
# resident memory, and the ratio of the compressed run to zlib alone
# compressing the same page content.
#
#   bash bench/run.sh            the full table
#   bash bench/run.sh --quick    smaller jobs
#   bash bench/run.sh --strace   also count the system calls of one text job
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 trace=0
for a in "$@"; do
    case $a in --quick) quick=1 ;; --strace) trace=1 ;; esac
done

bash scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DKESTRAN_ARCHIVE_SERVER=OFF
bin=build-bench/converter/kestran32
gen=build-bench/bench/gen_pcl
floor=build-bench/bench/zlib_floor

work=$(mktemp -d /tmp/kestran-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export PDFTMP=$work

if [ $quick -eq 1 ]; then
    cases=("text 10" "text 1000" "raster 0 3" "raster 2 3" "raster 3 3" "fills 200")
else
    cases=("text 10" "text 1000" "text 10000" "raster 0 10" "raster 2 10" "raster 3 10" "fills 10" "fills 2000")
fi

# run NAME SWITCH: converts $work/NAME.pcl, sets secs (wall clock, best of
# three runs) and rss_kb (peak resident memory)
run() {
    local name=$1 switch=$2 start end t
    secs=
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        /usr/bin/time -f "%M" -o "$work/time" "$bin" -S $switch "$work/$name.pcl" "$work/$name$switch.pdf"
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$secs" ] || awk -v t="$t" -v s="$secs" 'BEGIN { exit !(t < s) }'; then secs=$t; fi
    done
    read -r rss_kb < "$work/time"
}

printf '%-14s %7s %6s | %9s %9s %8s | %9s %9s %8s %7s\n' \
    job MB pages "MB/s" "pages/s" "RSS MB" "MB/s" "pages/s" "RSS MB" "x zlib"
printf '%-14s %7s %6s | %28s | %36s\n' "" "" "" "-CNONE" "default compression"
for c in "${cases[@]}"; do
    set -- $c
    name=$(echo "$c" | tr ' ' '_')
    pages=${!#}
    $gen "$@" > "$work/$name.pcl"
    mb=$(awk -v b="$(stat -c %s "$work/$name.pcl")" 'BEGIN { printf "%.2f", b / 1048576 }')
    run "$name" -CNONE
    s0=$secs r0=$rss_kb
    run "$name" ""
    s1=$secs r1=$rss_kb
    read -r zsecs _ < <($floor "$work/$name.pdf")
    awk -v job="$c" -v mb="$mb" -v p="$pages" -v s0="$s0" -v r0="$r0" -v s1="$s1" -v r1="$r1" -v z="$zsecs" '
        function rate(x, t) { return t > 0 ? x / t : 0 }
        BEGIN {
            printf "%-14s %7.2f %6d | %9.1f %9.0f %8.1f | %9.1f %9.0f %8.1f %7.2f\n",
                job, mb, p, rate(mb, s0), rate(p, s0), r0 / 1024, rate(mb, s1), rate(p, s1), r1 / 1024,
                (z > 0 ? s1 / z : 0)
        }'
    rm -f "$work"/*.pdf
done

if [ $trace -eq 1 ]; then
    $gen text 1000 > "$work/trace.pcl"
    echo
    echo "System calls for a 1000-page text job (-CNONE):"
    strace -c -f -o "$work/strace" "$bin" -S -CNONE "$work/trace.pcl" "$work/trace.pdf"
    head -n 12 "$work/strace"
fi
