#!/usr/bin/env bash
# Cross-builds the inference engine for Linux on AArch64 (ARM64) with Debian's
# cross toolchain: nn-run and the engine's tests, no GL (make arm calls it).
# stb, which Debian ships for the build machine only, is compiled for AArch64
# into BUILD_DIR/deps first.
#
#   scripts/arm-build.sh BUILD_DIR [JOBS] [CMAKE_ARGS...]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: arm-build.sh BUILD_DIR [JOBS] [CMAKE_ARGS...]}"
jobs="${2:-$(nproc)}"
shift $(($# < 2 ? $# : 2))

"$root/scripts/install-deps.sh"
mkdir -p "$build"
build="$(cd "$build" && pwd)"
if [ ! -f "$build/deps/lib/libstb.a" ]; then
  "$root/scripts/stb-build.sh" aarch64-linux-gnu-gcc aarch64-linux-gnu-ar "$build/deps" "Linux AArch64"
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOQ_ENGINE_ONLY=ON -DZOQ_BUILD_BENCH=OFF "$@"
fi
cmake --build "$build" -j "$jobs"
