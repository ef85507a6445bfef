#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each for the given number of seconds (default 20), starting from a
# copy of the seed corpus. A finding stops the script with the fuzzer's report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=build-fuzz
mkdir -p "$out"

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -Ilib)
common=(lib/duration/duration.cpp lib/base/quote.cpp)
build() {
  local name=$1
  shift
  clang++ "${flags[@]}" "fuzz/${name}_fuzz.cpp" "$@" -o "$out/${name}_fuzz"
}
build duration "${common[@]}"
build flags lib/flags/flags.cpp "${common[@]}"
yaml=(lib/yaml/{decoder,document,scalar,source,struct,yaml}.cpp lib/base/{errno_text,number}.cpp)
build yaml "${yaml[@]}" "${common[@]}" $(pkg-config --cflags --libs yaml-0.1)

for name in duration flags yaml; do
  corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  echo "fuzzing $name for ${seconds}s"
  "$out/${name}_fuzz" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/$name-" "$corpus" \
    2>"$out/$name.log" || { tail -n 60 "$out/$name.log"; exit 1; }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$out/$name.log" || true
done
