#!/usr/bin/env bash
# Builds the pattern parser with clang under ASan+UBSan and libFuzzer instrumentation, then fuzzes
# it for the given number of seconds (default 600). Only the modules the parser reaches are
# compiled, so the fuzzer builds without the rest of the core.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
out="$root/build-fuzz"
secs=${1:-600}
mkdir -p "$out/obj" "$out/corpus"
flags=(-std=c++20 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g -O1 -I"$root/src"
       -I"$root/sched" -I/usr/include/concurrentqueue)
# The parser's floors: pattern files and value-set files read through io, typed values lex
# their text, and the lexer reaches the scheduler.
sources=("$root"/sched/*.cpp "$root"/src/lang/*.cpp "$root"/src/base/*.cpp "$root"/src/values/*.cpp "$root"/src/token/*.cpp
         "$root"/src/io/*.cpp "$root"/src/typed/*.cpp)
objects=()
for src in "${sources[@]}"; do objects+=("$out/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"); done
# Four compiles at a time: the machine is shared.
printf '%s\n' "${sources[@]}" | xargs -P "${FUZZ_JOBS:-4}" -I{} sh -c \
  'src="$1"; shift; obj="$0/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"; exec clang++ "$@" -c "$src" -o "$obj"' \
  "$out" {} "${flags[@]}"
clang++ "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "$root/tests/fuzz/fuzz_parse.cpp" \
  $(pkg-config --libs icu-uc icu-i18n) -lfmt -lpthread -o "$out/fuzz_parse"
"$out/fuzz_parse" -max_total_time="$secs" -max_len=512 -timeout=10 -rss_limit_mb=4096 "$out/corpus"
