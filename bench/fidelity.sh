#!/usr/bin/env bash
# Fidelity check: makes real PCL jobs with the producers on this machine
# (groff -Tlj4, Ghostscript's LaserJet drivers, pbmtolj) from sources on
# this machine, converts them with kestran32, renders reference pages from
# the same sources (groff -Tps and Ghostscript) and the converter's PDF
# (pdftoppm), and prints one row per document.  bench/README.md says how
# the scores are computed.
#
#   bash bench/fidelity.sh                 every document
#   bash bench/fidelity.sh --quick         the short subset that CI runs
#   bash bench/fidelity.sh --check ...     also fail when a document falls
#                                          below its threshold (quick subset)
#   bash bench/fidelity.sh DOC ...         the named documents only
#
# KESTRAN_BUILD names the build folder to use (default: build), or
# KESTRAN32 and FIDELITY_SCORE name the two programs (as CTest does); the
# work files stay in KEEP_DIR when it is set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ -n "${KESTRAN32:-}" ] && [ -n "${FIDELITY_SCORE:-}" ]; then
    kestran=$KESTRAN32 score=$FIDELITY_SCORE
else
    build=${KESTRAN_BUILD:-build}
    if [ ! -f "$build/CMakeCache.txt" ]; then
        bash scripts/build.sh "$build"
    fi
    cmake --build "$build" -j6 --target kestran32 fidelity_score >/dev/null
    kestran=$root/$build/converter/kestran32
    score=$root/$build/bench/fidelity_score
fi

gdoc=/usr/share/doc/groff
man1=/usr/share/man/man1
shapes=$root/tests/fixtures/raster_shapes.ps

# name | kind | source | producer options
# kind: groff (roff source, with the groff options given) or gs (PostScript
# source, Ghostscript device and options) or pbm (pbmtolj of a 300 dpi page).
DOCUMENTS=(
    "man-ls|groff|$man1/ls.1.gz|-man"
    "man-groff|groff|$man1/groff.1.gz|-man"
    "man-tbl|groff|$man1/tbl.1.gz|-man"
    "ms-letter|groff|$root/examples/letter.ms|-ms"
    "ms-pic|groff|$gdoc/pic.ms.gz|-ms -p -t -e"
    "ms-tables|groff|$root/tests/fixtures/groff_tables.ms|-ms -t"
    "ms-pictures|groff|$root/tests/fixtures/groff_pictures.ms|-ms -p"
    "ms-equations|groff|$root/tests/fixtures/groff_equations.ms|-ms -e"
    "me-meintro|groff|$gdoc/meintro.me.gz|-me"
    "mm-letter|groff|$gdoc/examples/mm/letter.mm|-mm"
    "gs-ljet4|gs|$shapes|-sDEVICE=ljet4 -r300"
    "gs-ljet4d|gs|$gdoc/meintro.ps.gz|-sDEVICE=ljet4d -r300 -dDuplex=true -dLastPage=4"
    "gs-lj4dith|gs|$shapes|-sDEVICE=lj4dith -r300"
    "gs-ljet3|gs|$gdoc/pic.ps.gz|-sDEVICE=ljet3 -dLastPage=2"
    "gs-laserjet|gs|$shapes|-sDEVICE=laserjet"
    "gs-ljet2p|gs|$gdoc/meintro.ps.gz|-sDEVICE=ljet2p -dLastPage=2"
    "pbmtolj|pbm|$shapes|"
)

# The CI subset and its thresholds: minimum text score (- for none) and
# minimum page similarity; --check also wants the pages counted alike and
# no foreign characters.
QUICK=(
    "man-ls|0.98|0.34"
    "ms-letter|0.98|0.71"
    "mm-letter|0.98|0.69"
    "gs-ljet4|-|0.78"
    "gs-ljet4d|-|0.57"
    "gs-lj4dith|-|0.85"
    "ms-tables|0.55|0.60"
    "ms-pictures|0.95|0.50"
    "ms-equations|0.98|0.58"
    "pbmtolj|-|0.46"
)

quick=0 check=0
wanted=()
for a in "$@"; do
    case $a in
    --quick) quick=1 ;;
    --check) check=1 ;;
    -*) echo "unknown option $a" >&2; exit 2 ;;
    *) wanted+=("$a") ;;
    esac
done
if [ $quick -eq 1 ] && [ ${#wanted[@]} -eq 0 ]; then
    for q in "${QUICK[@]}"; do wanted+=("${q%%|*}"); done
fi

work=${KEEP_DIR:-$(mktemp -d /tmp/kestran-fidelity-XXXXXX)}
mkdir -p "$work"
[ -n "${KEEP_DIR:-}" ] || trap 'rm -rf "$work"' EXIT
export PDFTMP=$work TMP=$work

# Sources may be gzipped; every producer reads the plain text on stdin.
source_text() { case $1 in *.gz) zcat "$1" ;; *) cat "$1" ;; esac; }

GS=(gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4)
# Reference pages at 50 dpi in grey, anti-aliased like pdftoppm's.
render_ps() { "${GS[@]}" -sDEVICE=pgmraw -r50 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile="$2/p-%04d.pgm" "$1"; }

# make NAME KIND SOURCE OPTIONS: writes $d/job.pcl, $d/ref/*.pgm and, for
# documents with text, $d/ref.txt; sets reading to the pdftotext mode
# (layout or raw) that the converted PDF is read in against ref.txt
make_job() {
    local d=$1 kind=$2 src=$3 opts=$4
    reading=layout
    mkdir -p "$d/ref" "$d/out"
    # shellcheck disable=SC2086
    case $kind in
    groff)
        local G=(groff $opts -dpaper=a4 -P-pa4)
        source_text "$src" | "${G[@]}" -Tlj4 >"$d/job.pcl" 2>/dev/null
        source_text "$src" | "${G[@]}" -Tps >"$d/ref.ps" 2>/dev/null
        source_text "$src" | groff $opts -Tutf8 -P-cbou >"$d/tty.txt" 2>/dev/null
        render_ps "$d/ref.ps" "$d/ref"
        "${GS[@]}" -sDEVICE=pdfwrite -sOutputFile="$d/ref.pdf" "$d/ref.ps"
        # The PostScript rendering is read in the order groff wrote it (see
        # the readings of the converted PDF below).
        pdftotext -raw -enc UTF-8 "$d/ref.pdf" "$d/ps.txt"
        # The text reference must not be paginated otherwise than the job:
        # the terminal sets a man page as one endless page, but ms, me and
        # mm documents on pages of 66 lines, so those are read from the
        # PostScript rendering, which pages like the LaserJet job.
        case " $opts " in
        *" -man "*) cp "$d/tty.txt" "$d/ref.txt" ;;
        *) cp "$d/ps.txt" "$d/ref.txt"; reading=raw ;;
        esac
        ;;
    gs)
        source_text "$src" >"$d/src.ps"
        "${GS[@]}" $opts -sOutputFile="$d/job.pcl" "$d/src.ps"
        local last=""
        case $opts in *-dLastPage=*) last="-dLastPage=${opts##*-dLastPage=}" ;; esac
        "${GS[@]}" $last -sDEVICE=pgmraw -r50 -dTextAlphaBits=4 -dGraphicsAlphaBits=4 \
            -sOutputFile="$d/ref/p-%04d.pgm" "$d/src.ps"
        ;;
    pbm)
        source_text "$src" >"$d/src.ps"
        "${GS[@]}" -sDEVICE=pbmraw -r300 -dLastPage=1 -sOutputFile="$d/page.pbm" "$d/src.ps"
        pbmtolj -resolution 300 "$d/page.pbm" >"$d/job.pcl" 2>/dev/null
        render_ps "$d/src.ps" "$d/ref"
        ;;
    esac
}

printf '%-12s %9s %6s %6s %6s %6s %6s  %s\n' document pages text pages mean ps tty "foreign characters"
failed=0
for entry in "${DOCUMENTS[@]}"; do
    IFS='|' read -r name kind src opts <<<"$entry"
    if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $name "* ]]; then continue; fi
    if [ ! -f "$src" ]; then
        printf '%-12s  source %s is missing\n' "$name" "$src"
        failed=1
        continue
    fi
    d=$work/$name
    rm -rf "$d"
    make_job "$d" "$kind" "$src" "$opts"
    "$kestran" -S "$d/job.pcl" "$d/out.pdf" 2>"$d/log" || true
    pdftoppm -r 50 -gray "$d/out.pdf" "$d/out/p" 2>/dev/null || true
    # Two readings of the PDF: -layout keeps each printed line together, as
    # the terminal's reference does (without it pdftotext reads a table's
    # columns one after another); -raw follows the content stream, which
    # holds the text in the order the job sends it.  groff writes the
    # LaserJet job and the PostScript reference in one order, but places
    # the pieces of an equation a fraction of a point apart on the two
    # devices, which is enough to make -layout gather them into other
    # lines; so a PostScript reference is compared in that order.
    for r in layout raw; do
        pdftotext -$r -enc UTF-8 "$d/out.pdf" "$d/out-$r.txt" 2>/dev/null || : >"$d/out-$r.txt"
    done
    reftext=- outtext=$d/out-$reading.txt
    [ -f "$d/ref.txt" ] && reftext=$d/ref.txt
    # A character that either rendering of the source shows is the
    # source's: the terminal has no page numbers for a man page, and the
    # PostScript rendering reads some pieces of eqn's brackets otherwise.
    other=-
    if [ -f "$d/tty.txt" ]; then
        cat "$d/tty.txt" "$d/ps.txt" >"$d/both.txt"
        other=$d/both.txt
    fi
    read -r rp op text sim foreign < <("$score" "$reftext" "$outtext" "$d/ref" "$d/out" "$other")
    ps=- tty=-
    # Both references' scores, for comparison (text only: no page folders).
    if [ -f "$d/tty.txt" ]; then
        read -r _ _ ps _ _ < <("$score" "$d/ps.txt" "$d/out-raw.txt" "$d/none" "$d/none")
        read -r _ _ tty _ _ < <("$score" "$d/tty.txt" "$d/out-layout.txt" "$d/none" "$d/none")
    fi
    if [ "$text" = - ]; then mean=$sim; else mean=$(awk -v a="$text" -v b="$sim" 'BEGIN { printf "%.3f", (a + b) / 2 }'); fi
    printf '%-12s %9s %6s %6s %6s %6s %6s  %s\n' "$name" "$op/$rp" "$text" "$sim" "$mean" "$ps" "$tty" "$foreign"
    if [ $check -eq 1 ]; then
        for q in "${QUICK[@]}"; do
            IFS='|' read -r qn qt qs <<<"$q"
            [ "$qn" = "$name" ] || continue
            if [ "$op" != "$rp" ] || [ "$foreign" != - ] ||
                awk -v t="$text" -v qt="$qt" -v s="$sim" -v qs="$qs" \
                    'BEGIN { exit !((qt != "-" && t < qt) || s < qs) }'; then
                echo "  below the threshold: pages $op/$rp, text $text (min $qt), similarity $sim (min $qs)," \
                    "foreign characters $foreign (none allowed)"
                failed=1
            fi
        done
    fi
done
exit $failed
