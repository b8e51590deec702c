#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# As root it installs what is missing; otherwise it prints the command to run.
#   scripts/install-deps.sh [--windows] [PACKAGE...]
# --windows adds the cross compiler, Wine and Xvfb that build and run the
# Windows DLL (make windows, make test-windows).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libgtest-dev libbenchmark-dev
  libstb-dev ffmpeg fonts-dejavu-core
  qemu-user g++-aarch64-linux-gnu
  zip unzip
  clang-14 libclang-rt-14-dev clang-format-14
  libxnnpack-dev libpthreadpool-dev
)
windows_packages=(g++-mingw-w64-x86-64-posix wine64 wine xvfb xauth)
if [ "${1:-}" = "--windows" ]; then
  shift
  packages+=("${windows_packages[@]}")
fi
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
