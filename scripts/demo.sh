#!/usr/bin/env bash
# Sets up, builds and converts the example job into examples/letter.pdf.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
./build/converter/kestran32 -S examples/letter.pcl examples/letter.pdf
echo "Wrote examples/letter.pdf"
