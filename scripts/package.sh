#!/usr/bin/env bash
# Builds the Debian package skewgauge_<version>_<arch>.deb into build-package/ (or $BUILD_DIR)
# and prints its path. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${BUILD_DIR:-build-package}
defaults=()
# A folder configured before keeps its own choices (BUILD_DIR=build reuses the test build).
[ -f "$dir/CMakeCache.txt" ] || defaults=(-DCMAKE_BUILD_TYPE=Release -DSG_TESTS=OFF -DSG_BENCH=OFF)
cmake -S . -B "$dir" -G Ninja "${defaults[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target skewgauge skewgauge_docs
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/skewgauge_*.deb
