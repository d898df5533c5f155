#!/usr/bin/env bash
# Builds the libFuzzer target with clang 14 in build-fuzz and runs it for a
# bounded time on the seed corpus.  Exits non-zero on any crash, leak,
# timeout or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${FUZZ_SECONDS:-75}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake -S tests/fuzz -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-fuzz -j"$jobs" >/dev/null

# The corpus grows in a scratch copy; the checked-in seeds stay as they are.
corpus=$(mktemp -d /tmp/kestran-corpus-XXXXXX)
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/seeds/* "$corpus"/

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
(cd build-fuzz && ./kestran_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus") >build-fuzz/fuzz.log 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|kestran_fuzz: ' build-fuzz/fuzz.log; then
    tail -n 60 build-fuzz/fuzz.log
    echo "fuzzing found a problem (exit $status); the reproducer is build-fuzz/crash-* or build-fuzz/leak-* or build-fuzz/timeout-*" >&2
    exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' build-fuzz/fuzz.log || true
echo "fuzzing: no findings in ${seconds}s"
