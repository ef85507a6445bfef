#!/usr/bin/env bash
# Builds and runs every test: unit and end-to-end tests on a release build with warnings as
# errors, the unit tests and the service's own end-to-end tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and short fuzz runs. Each build has its own
# folder and every option given (scripts/options.sh); a ctest that finds no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/options.sh
SG_TEST_DEPS=1 scripts/install-deps.sh

BUILD_DIR=build scripts/build.sh "${test_options[@]}"
# The real chronyd of the chrony tests, unpacked beside the build (a ctest fixture does the same).
scripts/fetch-chrony.sh build/chrony
(cd build && ctest --no-tests=error --output-on-failure -j2 --timeout 600)

BUILD_DIR=build-asan scripts/build.sh "${asan_options[@]}"
(cd build-asan && ctest --no-tests=error --output-on-failure -j2 -L unit --timeout 600)
# The service itself under the sanitizers, against what clients and ntpq can send it.
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --no-tests=error --output-on-failure -j2 \
  --timeout 600 -R '^e2e[.](http|lifecycle|exposition|ntp|config|logging|ratelimit|webconfig)$')

# Twelve targets: 12 s each keeps the whole command within its time budget on two cores.
fuzz/run.sh "${SG_FUZZ_SECONDS:-12}"
echo "all tests passed"
