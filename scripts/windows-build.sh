#!/usr/bin/env bash
# Cross-builds the Windows x86-64 DLL, VJZoqFX_Bayer.dll, with ffgl-host.exe and
# nn-run.exe beside it, on Debian with MinGW-w64 (make windows calls it).
#
#   scripts/windows-build.sh BUILD_DIR [JOBS] [CMAKE_ARGS...]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: windows-build.sh BUILD_DIR [JOBS] [CMAKE_ARGS...]}"
jobs="${2:-$(nproc)}"
shift $(($# < 2 ? $# : 2))

"$root/scripts/install-deps.sh" --windows
"$root/scripts/windows-deps.sh" "$build/deps"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOQ_BUILD_TESTS=OFF -DZOQ_BUILD_BENCH=OFF "$@"
fi
cmake --build "$build" -j "$jobs"
