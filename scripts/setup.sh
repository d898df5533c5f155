#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12.  As root it runs
# apt-get; otherwise it names the packages that are missing.
set -euo pipefail

# What each is for: the build (compilers, cmake, zlib, libdeflate, Qt 6 with
# its SQL drivers and the OpenGL headers its Gui package asks for, libzip);
# the tests (GoogleTest, clang and its fuzzer runtime for the fuzz run,
# PostgreSQL for the second database back end, unzip for the backup's zip
# files, qpdf and poppler-utils to check every PDF, python3 for the include
# check and the font-width generator); the fidelity test and the fixtures
# (Ghostscript, groff, the URW fonts, netpbm's pbmtolj).
PACKAGES=(
    build-essential cmake pkg-config
    zlib1g-dev libdeflate-dev libgtest-dev
    clang libclang-rt-14-dev
    qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libgl-dev
    libzip-dev unzip
    postgresql
    qpdf poppler-utils ghostscript groff fonts-urw-base35 netpbm
    python3
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
else
    echo "Please install these Debian packages first (as root):" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi
