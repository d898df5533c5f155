#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang 14 in build-fuzz and runs each
# for a bounded time on the seed corpus (FUZZ_SECONDS each, 75 by default;
# see README).  Exits non-zero on any crash, leak, timeout, sanitizer report
# or damaged PDF.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-75}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake -S tests/fuzz -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j"$jobs" >/dev/null

# Corpora grow in scratch copies, and the targets' work folders live in the
# same scratch folder, so that nothing is left behind even by a process
# that died on a finding; the checked-in seeds stay as they are.
scratch=$(mktemp -d /tmp/kestran-fuzzrun-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target; a finding leaves its reproducer in build-fuzz.
run_target() {
    local target=$1 status=0
    mkdir "$scratch/$target"
    cp tests/fuzz/seeds/* "$scratch/$target"/
    (cd build-fuzz && "./$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$scratch/$target") >"build-fuzz/$target.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] ||
        grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|$target: " "build-fuzz/$target.log"; then
        tail -n 60 "build-fuzz/$target.log"
        echo "fuzzing $target found a problem (exit $status); the reproducer is build-fuzz/crash-* or build-fuzz/leak-* or build-fuzz/timeout-*" >&2
        return 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$target.log" || true
    echo "fuzzing $target: no findings in ${seconds}s"
}

run_target kestran_fuzz
run_target kestran_pdf_fuzz
