#!/usr/bin/env bash
# Converter benchmark: generates its own PCL jobs (deterministic, no
# network), converts each with -CNONE and with the default compression, and
# prints input MB/s, pages/s, peak resident memory, and the ratio of the
# compressed run to zlib alone compressing the same page content.  Ends
# with the targets and whether this run meets them.
#
#   bash bench/run.sh            the full table (text jobs of 10 to 10 000 pages)
#   bash bench/run.sh --quick    smaller jobs
#   bash bench/run.sh --strace   also count the system calls of one text job
#
# Times are CPU seconds (user + system) of the converter process alone, the
# best of five runs; MB are 10^6 bytes of PCL input.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 trace=0
for a in "$@"; do
    case $a in --quick) quick=1 ;; --strace) trace=1 ;; esac
done

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESTRAN_ARCHIVE_SERVER=OFF >/dev/null
cmake --build build-bench -j8 --target kestran32 gen_pcl zlib_floor timed >/dev/null
bin=build-bench/converter/kestran32
gen=build-bench/bench/gen_pcl
floor=build-bench/bench/zlib_floor
timed=build-bench/bench/timed

work=$(mktemp -d /tmp/kestran-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export PDFTMP=$work TMP=$work

if [ $quick -eq 1 ]; then
    cases=("text 10" "text 1000" "raster 0 3" "raster 2 3" "raster 3 3" "fills 200")
else
    cases=("text 10" "text 100" "text 1000" "text 10000" "raster 0 10" "raster 2 10" "raster 3 10"
           "fills 10" "fills 2000")
fi

# run NAME SWITCH...: converts $work/NAME.pcl to $work/NAME.pdf; sets secs
# (CPU seconds, best of five) and rss_kb (peak resident memory)
run() {
    local name=$1
    shift
    read -r secs _ rss_kb < <($timed 5 "$bin" -S "$@" "$work/$name.pcl" "$work/$name.pdf")
}

printf '%-12s %7s %6s | %8s %8s %7s | %8s %8s %7s %7s\n' \
    job MB pages "MB/s" "pages/s" "RSS MB" "MB/s" "pages/s" "RSS MB" "x zlib"
printf '%-12s %7s %6s | %25s | %33s\n' "" "" "" "-CNONE" "default compression"
: > "$work/results"
for c in "${cases[@]}"; do
    # shellcheck disable=SC2086
    set -- $c
    name=$(echo "$c" | tr ' ' '_')
    pages=${!#}
    "$gen" "$@" > "$work/$name.pcl"
    bytes=$(stat -c %s "$work/$name.pcl")
    run "$name" -CNONE
    s0=$secs r0=$rss_kb
    run "$name"
    s1=$secs r1=$rss_kb
    read -r zsecs streams _ < <($floor "$work/$name.pdf")
    [ "$streams" -eq "$pages" ] || echo "warning: $c: the zlib floor found $streams page streams" >&2
    echo "$c|$bytes|$pages|$s0|$r0|$s1|$r1|$zsecs" >> "$work/results"
    awk -F'|' -v line="$c|$bytes|$pages|$s0|$r0|$s1|$r1|$zsecs" 'BEGIN {
        split(line, f, "|"); mb = f[2] / 1e6
        printf "%-12s %7.2f %6d | %8.1f %8.0f %7.1f | %8.1f %8.0f %7.1f %7.2f\n",
            f[1], mb, f[3], mb / f[4], f[3] / f[4], f[5] / 1024, mb / f[6], f[3] / f[6], f[7] / 1024, f[6] / f[8]
    }'
    rm -f "$work/$name.pdf" "$work/$name.pcl"
done

# The fixed cost of a run: an empty job, and a process that does nothing.
: > "$work/empty.pcl"
read -r empty _ < <($timed 5 "$bin" -S -CNONE "$work/empty.pcl" "$work/empty.pdf")
read -r nothing _ < <($timed 5 /bin/true)
awk -v e="$empty" -v n="$nothing" 'BEGIN {
    printf "\nstart-up: an empty job takes %.1f ms of CPU (a process that does nothing %.1f ms)\n", e * 1000, n * 1000 }'

# The targets, from the rows above.
echo
awk -F'|' '
    function verdict(ok) { return ok ? "met" : "NOT MET" }
    {
        split($1, job, " "); mb = $2 / 1e6
        if (job[1] == "text") {
            rss[job[2]] = $5
            # Throughput is judged on jobs of 1000 pages (5 MB) and more: in a
            # 100-page job of 10 ms the fixed start-up above is a third.
            if (job[2] >= 1000) {
                textrate = (textrate == "" || mb / $4 < textrate) ? mb / $4 : textrate
                tr = $6 / $8; if (tr > textratio) textratio = tr
            }
        } else if (job[1] == "raster") {
            rr = $6 / $8; if (rr > rasterratio) rasterratio = rr
        }
    }
    END {
        if ((10 in rss) && (10000 in rss)) {
            g = (rss[10000] - rss[10]) / 1024
            printf "peak memory, text 10000 pages less 10 pages: %.1f MB (at most 2): %s\n", g, verdict(g <= 2)
        }
        printf "slowest text job of 1000 pages or more, -CNONE: %.1f MB/s (at least 50): %s\n", textrate, verdict(textrate >= 50)
        printf "text jobs of 1000 pages or more compressed, worst: %.2f x zlib (at most 2): %s\n", textratio, verdict(textratio <= 2)
        printf "raster jobs compressed, worst: %.2f x zlib (at most 2): %s\n", rasterratio, verdict(rasterratio <= 2)
    }' "$work/results"

if [ $trace -eq 1 ]; then
    "$gen" text 1000 > "$work/trace.pcl"
    echo
    echo "System calls for a 1000-page text job (-CNONE, $(stat -c %s "$work/trace.pcl") bytes in):"
    strace -c -f -o "$work/strace" "$bin" -S -CNONE "$work/trace.pcl" "$work/trace.pdf"
    head -n 14 "$work/strace"
fi
