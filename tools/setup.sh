#!/usr/bin/env bash
# Installs every Debian package vesk needs to build, test and benchmark. Quiet when all is there.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libicu-dev libfmt-dev libconcurrentqueue-dev
  libgtest-dev libbenchmark-dev libtbb-dev libvectorscan-dev
  python3 python3-dev python3-pytest python3-pytest-xdist python3-regex python3-setuptools python3-venv python3-pip
  git ripgrep clang-format patch
)
# ccache pays where the same sources build again: several build folders or worktrees on one
# developer machine. A fresh CI machine starts with an empty cache and gains nothing, so CI
# (CI=true, as CI services set it) and VESK_NO_CCACHE=1 go without; the build never needs it.
if [ -z "${CI:-}" ] && [ "${VESK_NO_CCACHE:-0}" != 1 ]; then
  packages+=(ccache)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
