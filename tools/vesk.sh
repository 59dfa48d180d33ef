#!/usr/bin/env bash
# One entry for the README's commands: `example` builds and runs the main job, `test` builds and
# runs every test (`test-python` the module and its Python suite only). Set VESK_SANITIZE=1 for the
# ASan+UBSan build (in build-asan/). `tsan` runs the
# parallel suites under ThreadSanitizer (build-tsan/), `scaling` the engine-scaling check,
# `format-check` the formatter over changed lines, `ci-time` where a CI run's time went.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

command=${1:-test}
case "$command" in
  ci-time) exec /usr/bin/python3 tools/ci_time.py "${@:2}" ;;
  format-check) exec bash tools/format_check.sh "${@:2}" ;;
esac

build=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
# The suites that run threads side by side (the scheduler, parallel lex and scan, routes, windows,
# sets, streams): what the ThreadSanitizer build makes and runs.
tsan_suites='^test_(vantrel_.*|parallel_lex|parallel_scan|blob_runs_parallel|byte_routes|literal_windows|opening_windows|pattern_set|set_scan|streaming)$'
if [ "$command" = tsan ]; then
  build=build-tsan
  cmake_args+=(-DVESK_TSAN=ON -DVESK_BENCH=OFF -DVESK_EXAMPLES=OFF "-DVESK_TEST_SUITES=$tsan_suites")
elif [ "${VESK_SANITIZE:-0}" = 1 ]; then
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

# pytest over tests/python, its durations kept for ci-time. Exit 5 (no test collected) passes only
# where VESK_PYTEST_ARGS narrowed the selection on purpose.
run_pytest() {
  local rc=0
  # One pytest worker a core, each taking whole files (the guide's blocks build on one another in
  # order): most tests drive a single thread, so on two cores the suite (above all under the
  # sanitizers) takes about half the time.
  # shellcheck disable=SC2086
  /usr/bin/python3 -m pytest -q -n "$jobs" --dist loadfile --junitxml="$root/$build/pytest.xml" tests/python ${VESK_PYTEST_ARGS:-} || rc=$?
  if [ "$rc" = 5 ]; then
    echo "pytest: no test collected" >&2
    [ -n "${VESK_PYTEST_ARGS:-}" ] && return 0
  fi
  return "$rc"
}

# pytest over the module just built; under the sanitizers the interpreter loads their runtimes first.
pytest_over_module() {
  export PYTHONPATH="$root/$build/python"
  if [ "${VESK_SANITIZE:-0}" = 1 ]; then
    export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
    export ASAN_OPTIONS=detect_leaks=0
  fi
  run_pytest
}

case "$command" in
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
    pytest_over_module
    ;;
  test-python)
    # The module and the Python suite alone: what a two-core CI run checks under the sanitizers,
    # where building the C++ suites a second time would not fit.
    cmake --build "$build" -j "$jobs" --target vesk_py vesk_py_probe
    pytest_over_module
    ;;
  tsan)
    cmake --build "$build" -j "$jobs" --target vesk_tests
    # halt_on_error: the first race fails its suite, with both stacks.
    (cd "$build" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
      ctest --output-on-failure -j "$jobs")
    ;;
  scaling)
    cmake --build "$build" -j "$jobs" --target vesk_py
    PYTHONPATH="$root/$build/python" /usr/bin/python3 tools/scaling_check.py "${@:2}"
    ;;
  bench)
    cmake --build "$build" -j "$jobs"
    for b in "$build"/bench_*; do "$b"; done
    PYTHONPATH="$root/$build/python" /usr/bin/python3 bench/bench_module.py
    ;;
  *)
    echo "usage: tools/vesk.sh example|test|test-python|tsan|scaling|bench|format-check|ci-time" >&2
    exit 2
    ;;
esac
