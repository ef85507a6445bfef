# Configure options of each build folder, sourced by the scripts (and by the test of this file).
# Every option is given, so a folder configured otherwise before is brought back to these: no
# build depends on what an earlier configure left in its cache.

# The exporter as the package ships it: run.sh (build-release/) and package.sh (build-package/).
release_options=(-DCMAKE_BUILD_TYPE=Release -DSG_WERROR=OFF -DSG_SANITIZE=OFF -DSG_STATIC=ON
  -DSG_TESTS=OFF -DSG_BENCH=OFF)

# The same with warnings as errors, compiler's and linker's (test.sh, build-release-check/): the
# first build of a newcomer prints no warning. -O3 raises warnings that the tests' -O2 does not.
release_check_options=(-DCMAKE_BUILD_TYPE=Release -DSG_WERROR=ON -DSG_SANITIZE=OFF -DSG_STATIC=ON
  -DSG_TESTS=OFF -DSG_BENCH=OFF)

# test.sh's main folder (build/): every test and benchmark, warnings as errors.
test_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSG_WERROR=ON -DSG_SANITIZE=OFF -DSG_STATIC=ON
  -DSG_TESTS=ON -DSG_BENCH=ON)

# test.sh's sanitizer folder (build-asan/): the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (which link dynamically whatever SG_STATIC says).
asan_options=(-DCMAKE_BUILD_TYPE=Debug -DSG_WERROR=ON -DSG_SANITIZE=ON -DSG_STATIC=OFF
  -DSG_TESTS=ON -DSG_BENCH=OFF)
