#!/usr/bin/env bash
# Converter benchmark: converts PCL jobs with -CNONE and with the default
# compression and prints, for each, the CPU and the wall-clock seconds
# apart (the gap is waiting, mostly on the disk), input MB/s of CPU time,
# peak resident memory, the compressed PDF's size and the ratio of the
# compressed run to zlib alone compressing the same page content.  Ends
# with the targets and whether this run meets them.
#
# The jobs: text, raster and fill pages from gen_pcl (deterministic, no
# network), groff's own manual pages set by groff -Tlj4, and a multi-page
# PostScript manual that ships with groff rasterised by Ghostscript's ljet4
# driver at 300 and 600 dpi.
#
#   bash bench/run.sh            the full table (text jobs of 10 to 10 000 pages)
#   bash bench/run.sh --quick    smaller jobs
#   bash bench/run.sh --strace   also count the system calls of one text job
#
# Times are the best of five runs; MB are 10^6 bytes of PCL input.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0 trace=0
for a in "$@"; do
    case $a in --quick) quick=1 ;; --strace) trace=1 ;; esac
done

# shellcheck source=bench/lib.sh
. bench/lib.sh
build_bench_tools
floor=build-bench/bench/zlib_floor

work=$(mktemp -d /tmp/kestran-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export PDFTMP=$work TMP=$work

# The producers' jobs (bench/lib.sh): groff's manual pages for text, and
# the pic manual (PostScript, 39 pages, shipped by groff) through
# Ghostscript for raster.
if [ $quick -eq 1 ]; then
    cases=("text 10" "text 1000" "raster 0 3" "raster 2 3" "raster 3 3" "fills 200"
           "groff man" "ljet4 300 5" "ljet4 600 5")
else
    cases=("text 10" "text 100" "text 1000" "text 10000" "raster 0 10" "raster 2 10" "raster 3 10"
           "fills 10" "fills 2000" "groff man" "ljet4 300 20" "ljet4 600 20")
fi

# run NAME SWITCH...: converts $work/NAME.pcl to $work/NAME.pdf; sets secs
# and wall (CPU and wall-clock seconds, each the best of five) and rss_kb
# (peak resident memory)
run() {
    local name=$1
    shift
    read -r secs wall rss_kb < <($timed 5 "$bin" -S "$@" "$work/$name.pcl" "$work/$name.pdf")
}

printf '%-13s %6s %5s | %6s %6s %7s %6s | %6s %6s %7s %6s %7s %6s\n' \
    job MB pages "CPU s" "wall s" "MB/s" "RSS MB" "CPU s" "wall s" "MB/s" "RSS MB" "PDF MB" "x zlib"
printf '%-13s %6s %5s | %29s | %43s\n' "" "" "" "-CNONE" "default compression"
: > "$work/results"
for c in "${cases[@]}"; do
    name=$(echo "$c" | tr ' ' '_')
    pages=$(make_job "$c" "$work/$name.pcl")
    bytes=$(stat -c %s "$work/$name.pcl")
    run "$name" -CNONE
    s0=$secs w0=$wall r0=$rss_kb
    run "$name"
    s1=$secs w1=$wall r1=$rss_kb
    size=$(stat -c %s "$work/$name.pdf")
    read -r zsecs streams _ < <($floor "$work/$name.pdf")
    [ "$streams" -eq "$pages" ] || echo "warning: $c: the zlib floor found $streams page streams" >&2
    line="$c|$bytes|$pages|$s0|$r0|$s1|$r1|$zsecs|$w0|$w1|$size"
    echo "$line" >> "$work/results"
    awk -F'|' -v line="$line" 'BEGIN {
        split(line, f, "|"); mb = f[2] / 1e6
        printf "%-13s %6.2f %5d | %6.3f %6.3f %7.1f %6.1f | %6.3f %6.3f %7.1f %6.1f %7.2f %6.2f\n",
            f[1], mb, f[3], f[4], f[9], mb / f[4], f[5] / 1024,
            f[6], f[10], mb / f[6], f[7] / 1024, f[11] / 1e6, f[6] / f[8]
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
        }
        if ($5 > peak) peak = $5
        if ($7 > peak) peak = $7
    }
    END {
        if ((10 in rss) && (10000 in rss)) {
            g = (rss[10000] - rss[10]) / 1024
            printf "peak memory, text 10000 pages less 10 pages: %.1f MB (at most 2): %s\n", g, verdict(g <= 2)
        }
        printf "slowest text job of 1000 pages or more, -CNONE: %.1f MB/s (at least 150): %s\n", textrate, verdict(textrate >= 150)
        printf "text jobs of 1000 pages or more compressed, worst: %.2f x zlib (at most 2): %s\n", textratio, verdict(textratio <= 2)
        printf "peak memory of any job: %.1f MB (at most 6): %s\n", peak / 1024, verdict(peak <= 6 * 1024)
    }' "$work/results"

if [ $trace -eq 1 ]; then
    "$gen" text 1000 > "$work/trace.pcl"
    echo
    echo "System calls for a 1000-page text job (-CNONE, $(stat -c %s "$work/trace.pcl") bytes in):"
    strace -c -f -o "$work/strace" "$bin" -S -CNONE "$work/trace.pcl" "$work/trace.pdf"
    head -n 14 "$work/strace"
fi
