#!/usr/bin/env bash
# Installs what is missing, builds, and runs the exporter in the foreground.
# Arguments are passed to the exporter (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
SG_BENCH=OFF scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DSG_TESTS=OFF -DSG_BENCH=OFF
exec build/skewgauge "$@"
