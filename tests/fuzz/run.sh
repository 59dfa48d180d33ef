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
# their text, and the lexer's parallel kernels reach the scheduler.
sources=("$root"/src/lang/*.cpp "$root"/src/base/*.cpp "$root"/src/values/*.cpp "$root"/src/io/*.cpp
         "$root"/src/typed/*.cpp)
for src in "$root"/src/token/*.cpp; do
  [ "$(basename "$src")" = byte_simd_across.cpp ] || sources+=("$src")
done
# clang 14 has no std::source_location, which the scheduler's call sites take: those files build
# with g++, without instrumentation (the fuzzer guides itself by the parser's coverage).
plain=("$root"/sched/*.cpp "$root"/src/token/byte_simd_across.cpp)
obj_of() { echo "$out/obj/$(basename "$(dirname "$1")")_$(basename "$1" .cpp).o"; }
objects=()
for src in "${sources[@]}" "${plain[@]}"; do objects+=("$(obj_of "$src")"); done
# Four compiles at a time: the machine is shared.
compile() {
  local compiler=$1; shift
  printf '%s\n' "${@}" | xargs -P "${FUZZ_JOBS:-4}" -I{} sh -c \
    'src="$1"; shift; c="$1"; shift; obj="$0/obj/$(basename "$(dirname "$src")")_$(basename "$src" .cpp).o"; exec "$c" "$@" -c "$src" -o "$obj"' \
    "$out" {} "$compiler" "${cflags[@]}"
}
cflags=("${flags[@]}")
compile clang++ "${sources[@]}"
cflags=(-std=c++20 -g -O1 -I"$root/src" -I"$root/sched" -I/usr/include/concurrentqueue)
compile g++ "${plain[@]}"
clang++ "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" "$root/tests/fuzz/fuzz_parse.cpp" \
  $(pkg-config --libs icu-uc icu-i18n) -lfmt -lpthread -o "$out/fuzz_parse"
"$out/fuzz_parse" -max_total_time="$secs" -max_len=512 -timeout=10 -rss_limit_mb=4096 "$out/corpus"
