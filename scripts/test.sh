#!/usr/bin/env bash
# Sets up, builds and runs every test: first the check of the include graph
# between converter/'s folders, then the whole suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the bounded fuzz run, then the normal
# build's suite, whose ctest summary ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)

echo "== include graph of converter/"
python3 scripts/include_cycles.py

echo "== sanitizer build and tests"
bash scripts/build.sh build-asan -DKESTRAN_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$jobs" >ctest-asan.log 2>&1) || { tail -n 60 build-asan/ctest-asan.log; exit 1; }
tail -n 3 build-asan/ctest-asan.log

if [ -x tests/fuzz/run.sh ]; then
    echo "== fuzzing"
    bash tests/fuzz/run.sh
fi

echo "== tests"
bash scripts/build.sh build
cd build
ctest --output-on-failure -j"$jobs"
