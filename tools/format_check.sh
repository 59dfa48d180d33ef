#!/usr/bin/env bash
# Fails when clang-format (with the committed .clang-format) would change a C++ line this branch
# changed: the lines changed since the merge base with main, or on main itself since the last
# commit, uncommitted edits included. Lines nobody touched are never checked, so the tree need not
# be reformatted to pass. `tools/format_check.sh BASE` checks against another commit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ] || ! command -v git-clang-format >/dev/null 2>&1; then
  echo "format-check: clang-format is missing (apt-get install clang-format)" >&2
  exit 1
fi
base=${1:-}
if [ -z "$base" ]; then
  head=$(git rev-parse HEAD)
  base=$(git merge-base HEAD main 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$head" ]; then
    base=$(git rev-parse --verify -q HEAD~1 || echo "$head")
  fi
fi
out=$(git-clang-format --binary "$formatter" --diff --extensions cpp,h,hpp,cc "$base" -- \
  src sched python tests bench examples 2>&1 || true)
case "$out" in
  ""|*"no modified files to format"*|*"did not modify any files"*)
    echo "format-check: changed lines since $(git rev-parse --short "$base") are formatted"
    ;;
  *)
    printf '%s\n' "$out"
    echo "format-check: the lines above differ from clang-format's (git clang-format $base fixes them)" >&2
    exit 1
    ;;
esac
