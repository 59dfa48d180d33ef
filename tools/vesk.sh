#!/usr/bin/env bash
# One entry for the README's commands: `example` builds and runs the main job, `test` builds and
# runs every test. Set VESK_SANITIZE=1 for the ASan+UBSan build (in build-asan/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

build=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${VESK_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  # The checked build makes only what the tests run: no benchmarks, no example programs.
  cmake_args+=(-DVESK_SANITIZE=ON -DVESK_BENCH=OFF -DVESK_EXAMPLES=OFF)
fi
jobs=$(nproc)
# Reuse objects across build folders and checkouts when ccache is installed (optional).
if command -v ccache >/dev/null 2>&1; then
  cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" "${cmake_args[@]}" >/dev/null

case "${1:-test}" in
  example)
    cmake --build "$build" -j "$jobs" --target lex_sample_log vesk_py
    "$build/lex_sample_log" examples/data/sample.log
    PYTHONPATH="$root/$build/python" /usr/bin/python3 examples/scan_sample_log.py examples/data/sample.log
    ;;
  test)
    # No include may run from a lower floor to a higher one (docs/architecture.md).
    /usr/bin/python3 tools/floors.py
    cmake --build "$build" -j "$jobs"
    (cd "$build" && ctest --output-on-failure -j "$jobs")
    export PYTHONPATH="$root/$build/python"
    if [ "${VESK_SANITIZE:-0}" = 1 ]; then
      export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
      export ASAN_OPTIONS=detect_leaks=0
    fi
    /usr/bin/python3 -m pytest -q tests/python
    ;;
  bench)
    cmake --build "$build" -j "$jobs"
    for b in "$build"/bench_*; do "$b"; done
    PYTHONPATH="$root/$build/python" /usr/bin/python3 bench/bench_module.py
    ;;
  *)
    echo "usage: tools/vesk.sh example|test|bench" >&2
    exit 2
    ;;
esac
