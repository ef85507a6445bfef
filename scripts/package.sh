#!/usr/bin/env bash
# Builds the Debian package skewgauge_<version>_<arch>.deb into build-package/ (or $BUILD_DIR)
# and prints its path. Extra arguments go to cmake, after the options of a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/options.sh
scripts/install-deps.sh
dir=${BUILD_DIR:-build-package}
cmake -S . -B "$dir" -G Ninja "${release_options[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target skewgauge skewgauge_docs
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/skewgauge_*.deb
