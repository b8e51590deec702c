#!/usr/bin/env bash
# Builds the release archives (make dist calls it), named by the version in
# VERSION, into dist/ of the source tree:
#   ZoqFXBayer-VERSION-windows-x64.zip   the DLL and ffgl-host.exe
#   ZoqFXBayer-VERSION-linux-x64.tar.gz  the .so and ffgl-host
#   SHA256SUMS                           of both
# Each unpacks into one folder of its own name holding the programs, the user
# guide (USER-GUIDE.md with the control pictures in controls/), the project's
# own LICENSE (Apache 2.0) and NOTICE, and every licence and notice the build
# wrote beside the binaries (the embedded weights' and those of what is
# linked in). Only the plugin and ffgl-host are
# built on the Linux side; the Windows tree is built whole (scripts/windows-build.sh).
#
#   scripts/dist.sh LINUX_BUILD WINDOWS_BUILD [JOBS]
set -euo pipefail

usage="usage: dist.sh LINUX_BUILD WINDOWS_BUILD [JOBS]"
root="$(cd "$(dirname "$0")/.." && pwd)"
lbuild="${1:?$usage}"
wbuild="${2:?$usage}"
jobs="${3:-$(nproc)}"
version="$(head -n 1 "$root/VERSION")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "dist: VERSION holds \"$version\", not N.N.N" >&2; exit 1; }
name="ZoqFXBayer-$version"
dist="$root/dist"

[ -f "$lbuild/CMakeCache.txt" ] || cmake -S "$root" -B "$lbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$lbuild" -j "$jobs" --target VJZoqFX_Bayer ffgl-host
"$root/scripts/windows-build.sh" "$wbuild" "$jobs"
lbuild="$(cd "$lbuild" && pwd)"
wbuild="$(cd "$wbuild" && pwd)"

rm -rf "$dist"
mkdir -p "$dist/stage"

# stage FOLDER BUILD FILE...: the files from BUILD, the guide and the notices.
stage() {
  local folder="$dist/stage/$1" build="$2"
  shift 2
  mkdir -p "$folder/controls"
  for file in "$@"; do
    cp "$build/$file" "$folder/"
  done
  cp "$root/docs/user-guide.md" "$folder/USER-GUIDE.md"
  cp "$root/LICENSE" "$root/NOTICE" "$folder/"
  cp "$root"/docs/controls/*.png "$folder/controls/"
  local notices
  notices=("$build"/LICENSE-*.txt "$build"/NOTICE-*.txt)
  for notice in "${notices[@]}"; do
    [ -f "$notice" ] && cp "$notice" "$folder/"
  done
  return 0
}

stage "$name-linux-x64" "$lbuild" VJZoqFX_Bayer.so ffgl-host
# Debug information stays in the build tree; users get the code alone.
strip --strip-unneeded "$dist/stage/$name-linux-x64/VJZoqFX_Bayer.so" "$dist/stage/$name-linux-x64/ffgl-host"
stage "$name-windows-x64" "$wbuild" VJZoqFX_Bayer.dll ffgl-host.exe
x86_64-w64-mingw32-strip "$dist/stage/$name-windows-x64/ffgl-host.exe"

# Fixed order, owner and dates, so that the same build gives the same archives.
stamp="$(git -C "$root" log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2> /dev/null || date +%Y%m%d%H%M.%S)"
find "$dist/stage" -exec touch -h -t "$stamp" {} +
(cd "$dist/stage" && tar --sort=name --owner=0 --group=0 --numeric-owner -cf - "$name-linux-x64" |
  gzip -n -9 > "$dist/$name-linux-x64.tar.gz")
(cd "$dist/stage" && find "$name-windows-x64" | LC_ALL=C sort | zip -X -q "$dist/$name-windows-x64.zip" -@)
rm -rf "$dist/stage"
(cd "$dist" && sha256sum "$name-windows-x64.zip" "$name-linux-x64.tar.gz" > SHA256SUMS)

echo "dist: $(cd "$dist" && ls | xargs) in $dist"
