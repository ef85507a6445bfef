#!/usr/bin/env bash
# A folder configured first as run.sh does (no tests, no benchmarks) and then as test.sh does must
# hold every test and benchmark: test.sh may not inherit a cached choice from an earlier configure.
# And ctest as the scripts call it must fail in a folder without tests rather than pass on nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/options.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$root" -B "$dir" -G Ninja "${release_options[@]}" >/dev/null
if (cd "$dir" && ctest --no-tests=error >/dev/null 2>&1); then
  fail "ctest passed in a folder configured without tests"
fi

cmake -S "$root" -B "$dir" -G Ninja "${test_options[@]}" >/dev/null
# Unit tests are listed once their binaries are built; the end-to-end ones are known at configure.
e2e=$(cd "$dir" && ctest -N -L e2e | awk '/^Total Tests:/ {print $3}')
[ "${e2e:-0}" -gt 0 ] || fail "no end-to-end tests after configuring as test.sh does"
targets=$(ninja -C "$dir" -t targets all)
grep -q '^flags_test:' <<<"$targets" || fail "no unit tests after configuring as test.sh does"
grep -q '^scrape_bench:' <<<"$targets" || fail "no benchmarks after configuring as test.sh does"
echo "ok: $e2e end-to-end tests, unit tests and benchmarks configured"
