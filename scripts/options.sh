# Configure options of each build folder, sourced by the scripts (and by the test of this file).
# Every option is given, so a folder configured otherwise before is brought back to these: no
# build depends on what an earlier configure left in its cache.

# The exporter as the package ships it: run.sh (build-release/) and package.sh (build-package/).
release_options=(-DCMAKE_BUILD_TYPE=Release -DSG_WERROR=OFF -DSG_SANITIZE=OFF -DSG_STATIC=ON
  -DSG_TESTS=OFF -DSG_BENCH=OFF)

# test.sh's main folder (build/): every test and benchmark, warnings as errors, compiler's and
# linker's, with the package's flags: the tests exercise the exporter as it ships, and a warning
# the package build would print fails here, so a newcomer's first build is quiet.
test_options=(-DCMAKE_BUILD_TYPE=Release -DSG_WERROR=ON -DSG_SANITIZE=OFF -DSG_STATIC=ON
  -DSG_TESTS=ON -DSG_BENCH=ON)

# test.sh's sanitizer folder (build-asan/): the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (which link dynamically whatever SG_STATIC says).
asan_options=(-DCMAKE_BUILD_TYPE=Debug -DSG_WERROR=ON -DSG_SANITIZE=ON -DSG_STATIC=OFF
  -DSG_TESTS=ON -DSG_BENCH=OFF)
