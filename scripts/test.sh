#!/usr/bin/env bash
# Builds and runs every test: unit and end-to-end tests (warnings as errors), the unit tests
# and the service's own end-to-end tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
# and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
SG_TEST_DEPS=1 scripts/install-deps.sh

BUILD_DIR=build scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSG_WERROR=ON
(cd build && ctest --output-on-failure -j2 --timeout 600)

BUILD_DIR=build-asan scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DSG_WERROR=ON -DSG_SANITIZE=ON \
  -DSG_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j2 -L unit --timeout 600)
# The service itself under the sanitizers, against what clients and ntpq can send it.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j2 --timeout 600 \
  -R '^e2e[.](http|lifecycle|exposition|ntp|config|logging|ratelimit)$')

if [ -x fuzz/run.sh ]; then
  fuzz/run.sh "${SG_FUZZ_SECONDS:-20}"
fi
echo "all tests passed"
