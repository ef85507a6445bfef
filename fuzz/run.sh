#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# through CMake into build-fuzz/ and runs each fuzz/<name>_fuzz.cpp for the given number of
# seconds (default 20), starting from a copy of its seed corpus fuzz/corpus/<name>. A finding
# stops the script with the fuzzer's report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=build-fuzz

# Only what the fuzz targets link is built. -O1 keeps the runs fast and the reports readable; line
# tables are all a report needs for its file:line frames, and cost far less to build than full -g.
cmake -S . -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" -DSG_FUZZ=ON -DSG_TESTS=OFF \
  -DSG_BENCH=OFF -DSG_WERROR=OFF >/dev/null
cmake --build "$out" --target fuzz

names=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  [ -x "$out/fuzz/${name}_fuzz" ] || { echo "fuzz target $name was not built" >&2; exit 1; }
  names+=("$name")
done
[ ${#names[@]} -gt 0 ] || { echo "no fuzz targets found" >&2; exit 1; }

# One target per core at a time: each gets its full time, and the stage takes half as long.
fuzz_one() {
  local name=$1 corpus="$out/corpus-$1" dict=()
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  if "$out/fuzz/${name}_fuzz" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/$name-" \
    "$corpus" 2>"$out/$name.log"; then
    echo "fuzzed $name for ${seconds}s: $(grep -E "stat::number_of_executed_units" "$out/$name.log" |
      awk '{print $2}') runs"
  else
    echo "fuzz target $name failed:" >&2
    tail -n 60 "$out/$name.log" >&2
    return 1
  fi
}

jobs=${SG_FUZZ_JOBS:-$(nproc)}
failed=0
running=()
for name in "${names[@]}"; do
  if [ ${#running[@]} -ge "$jobs" ]; then
    wait "${running[0]}" || failed=1
    running=("${running[@]:1}")
  fi
  fuzz_one "$name" &
  running+=($!)
done
for pid in "${running[@]}"; do
  wait "$pid" || failed=1
done
exit $failed
