#!/usr/bin/env bash
# Checks that a change leaves the converter's output alone: builds kestran32
# from a git revision into a scratch directory, converts a set of jobs with
# it and with the binary under test, and compares the PDFs byte for byte
# (all but the /CreationDate line), the exit codes and standard error.
# With --render the PDFs are compared by their page images instead
# (pdftoppm, 100 dpi grey), and each new PDF must pass qpdf --check: for a
# change that codes the same pages differently.
#
#   bash bench/compare_output.sh [--render] [REVISION [BINARY]]
#
# REVISION defaults to HEAD; BINARY defaults to a Release build of the
# working tree in build-bench.  The jobs: the benchmark's own at small
# sizes, every file of the PCL 5 corpus, the test fixtures and the example
# letter, each with -CNONE, with the default compression and, in debug
# mode, through standard input and output.  Prints one line per difference
# and exits 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

render=0
if [ "${1:-}" = --render ]; then
    render=1
    shift
fi
revision=${1:-HEAD}
commit=$(git rev-parse --verify "$revision^{commit}")
corpus=${CORPUS:-/work/shared/corpus/pcl5}

if [ $# -ge 2 ]; then
    bin=$(realpath "$2")
else
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESTRAN_ARCHIVE_SERVER=OFF >/dev/null
    cmake --build build-bench -j8 --target kestran32 gen_pcl >/dev/null
    bin=$PWD/build-bench/converter/kestran32
fi
gen=$PWD/build-bench/bench/gen_pcl
[ -x "$gen" ] || cmake --build build-bench -j8 --target gen_pcl >/dev/null

# shellcheck source=bench/lib.sh
. bench/lib.sh
refbin=$(build_revision "$commit")

work=$(mktemp -d /tmp/kestran-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/tmp"
export PDFTMP=$work/tmp TMP=$work/tmp

"$gen" text 10 > "$work/in/bench_text.pcl"
"$gen" text 120 > "$work/in/bench_text120.pcl"
for mode in 0 2 3; do "$gen" raster $mode 1 > "$work/in/bench_raster$mode.pcl"; done
zcat /usr/share/doc/groff-base/pic.ps.gz > "$work/manual.ps"
for r in 300 600; do
    gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ljet4 -r$r -dFirstPage=1 -dLastPage=3 \
        -sOutputFile="$work/in/ljet4_$r.pcl" "$work/manual.ps"
done
"$gen" fills 3 > "$work/in/bench_fills.pcl"
jobs=("$work"/in/*.pcl)
[ -d "$corpus" ] && for f in "$corpus"/*; do [ "${f##*.}" = md ] || jobs+=("$f"); done
jobs+=(tests/fixtures/*.pcl examples/letter.pcl)

# convert BINARY OUT JOB SWITCH...: OUT.pdf, OUT.err (standard error less the
# peak-memory figure, which counts buffers, not output) and OUT.rc
convert() {
    local binary=$1 out=$2 job=$3
    shift 3
    local rc=0
    if [ "$1" = stdio ]; then
        shift
        "$binary" "$@" < "$job" > "$out.pdf" 2> "$out.err" || rc=$?
    else
        "$binary" "$@" "$job" "$out.pdf" 2> "$out.err" || rc=$?
    fi
    echo "$rc" > "$out.rc"
    sed -i '/Maximum memory allocated/d' "$out.err"
    # A change that codes pages differently may use other working files.
    [ $render -eq 1 ] && sed -i '/Maximum file handles opened/d' "$out.err"
    [ $render -eq 0 ] && [ -f "$out.pdf" ] && sed -i '/^\/CreationDate (D:[0-9]*)\r\?$/d' "$out.pdf"
    return 0
}

# same_pages: the new PDF passes qpdf --check and its pages render exactly
# as the reference's do
same_pages() {
    rm -rf "$work/pages" && mkdir -p "$work/pages/ref" "$work/pages/new"
    qpdf --check "$work/new.pdf" >/dev/null 2>&1 || return 1
    pdftoppm -r 100 -gray "$work/ref.pdf" "$work/pages/ref/p" 2>/dev/null || return 1
    pdftoppm -r 100 -gray "$work/new.pdf" "$work/pages/new/p" 2>/dev/null || return 1
    diff -rq "$work/pages/ref" "$work/pages/new" >/dev/null
}

differences=0 compared=0
for job in "${jobs[@]}"; do
    base=$(basename "$job")
    for variant in "-S -CNONE" "-S" "stdio -DEBUG -CNONE" "stdio -DEBUG"; do
        tag=$(echo "$variant" | tr -d ' -')
        # shellcheck disable=SC2086
        convert "$refbin" "$work/ref" "$job" $variant
        # shellcheck disable=SC2086
        convert "$bin" "$work/new" "$job" $variant
        compared=$((compared + 1))
        checks="pdf err rc"
        [ $render -eq 1 ] && checks="err rc"
        for ext in $checks; do
            if ! cmp -s "$work/ref.$ext" "$work/new.$ext"; then
                echo "DIFFERENT $base ($variant): $ext"
                differences=$((differences + 1))
            fi
        done
        if [ $render -eq 1 ] && [ -s "$work/new.pdf" ] && ! same_pages; then
            echo "DIFFERENT $base ($variant): page images"
            differences=$((differences + 1))
        fi
    done
done
echo "$compared conversions compared against ${commit:0:12}: $differences differences"
[ $differences -eq 0 ]
