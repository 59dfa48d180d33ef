#!/usr/bin/env bash
# Builds the core with clang under ASan+UBSan and libFuzzer instrumentation, then fuzzes the
# pattern parser for the given number of seconds (default 600).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="$root/build-fuzz"
secs=${1:-600}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" -DVESK_TESTS=OFF -DVESK_BENCH=OFF -DVESK_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j 2 --target vesk_core
clang++ -std=c++20 $flags -fsanitize=fuzzer -I"$root/src" "$root/tests/fuzz/fuzz_parse.cpp" \
  "$build/libvesk_core.a" $(find "$build" -name libvantrel.a) \
  $(pkg-config --libs icu-uc icu-i18n) -lfmt -lpthread -ldl -o "$build/fuzz_parse"
mkdir -p "$build/corpus"
"$build/fuzz_parse" -max_total_time="$secs" -max_len=512 -timeout=10 -rss_limit_mb=4096 "$build/corpus"
