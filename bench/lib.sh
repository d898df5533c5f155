# Helpers the benchmark scripts share; sourced, not run.  They expect the
# working directory to be the repository's top and set -euo pipefail.

manpages=/usr/share/man/man7
psmanual=/usr/share/doc/groff-base/pic.ps.gz

# build_bench_tools: a Release build of the working tree in build-bench;
# sets bin, gen and timed
build_bench_tools() {
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESTRAN_ARCHIVE_SERVER=OFF >/dev/null
    cmake --build build-bench -j8 --target kestran32 gen_pcl zlib_floor timed >/dev/null
    bin=$PWD/build-bench/converter/kestran32
    gen=$PWD/build-bench/bench/gen_pcl
    timed=$PWD/build-bench/bench/timed
}

# build_revision COMMIT: prints the path of kestran32 built from COMMIT.  The
# build is kept per commit under TMPDIR, so that repeated runs are quick.
build_revision() {
    local ref=${TMPDIR:-/tmp}/kestran-ref-${1:0:12}
    if [ ! -x "$ref/build/converter/kestran32" ]; then
        rm -rf "$ref"
        mkdir -p "$ref/src"
        git archive "$1" | tar -x -C "$ref/src"
        cmake -S "$ref/src" -B "$ref/build" -DCMAKE_BUILD_TYPE=Release -DKESTRAN_ARCHIVE_SERVER=OFF >/dev/null
        cmake --build "$ref/build" -j8 --target kestran32 >/dev/null
    fi
    echo "$ref/build/converter/kestran32"
}

# make_job CASE OUT: writes the job's PCL to OUT (scratch files go to
# $work); prints its page count.  CASE is "groff man", "ljet4 DPI PAGES" or
# the arguments of gen_pcl ("text 1000", "raster 2 10", "fills 200").
make_job() {
    local out=$2
    # shellcheck disable=SC2086
    set -- $1
    case $1 in
    groff)
        # groff 1.22 ends this set with a fatal error ("input stack limit
        # exceeded") after 317 pages; those pages are the job, as they
        # always were, so its exit status is not taken.
        for m in groff groff_man groff_mdoc groff_diff groff_char; do zcat "$manpages/$m.7.gz"; done |
            groff -Tlj4 -man -P-pa4 > "$out" 2>/dev/null || true
        # groff -Tlj4 ends each page with a form feed
        tr -cd '\f' < "$out" | wc -c ;;
    ljet4)
        zcat "$psmanual" > "$work/manual.ps"
        gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ljet4 -r"$2" -dFirstPage=1 -dLastPage="$3" \
            -sOutputFile="$out" "$work/manual.ps"
        echo "$3" ;;
    *)
        "$gen" "$@" > "$out"
        echo "${!#}" ;;
    esac
}
