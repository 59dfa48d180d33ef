#!/usr/bin/env bash
# Builds the pattern parser with clang under ASan+UBSan and libFuzzer instrumentation, then fuzzes
# it for the given number of seconds (default 600). Only the modules the parser reaches are
# compiled, so the fuzzer builds without the rest of the core.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out="$root/build-fuzz"
secs=${1:-600}
mkdir -p "$out/obj" "$out/corpus"
flags=(-std=c++20 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g -O1 -I"$root/src")
sources=("$root"/src/lang/*.cpp "$root"/src/base/*.cpp "$root"/src/values/*.cpp "$root"/src/token/token.cpp
         "$root"/src/token/quantity*.cpp "$root"/src/typed/*.cpp)
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "$src" .cpp).o"
  objects+=("$obj")
  clang++ "${flags[@]}" -c "$src" -o "$obj"
done
clang++ "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "$root/tests/fuzz/fuzz_parse.cpp" \
  $(pkg-config --libs icu-uc icu-i18n) -lfmt -lpthread -o "$out/fuzz_parse"
"$out/fuzz_parse" -max_total_time="$secs" -max_len=512 -timeout=10 -rss_limit_mb=4096 "$out/corpus"
