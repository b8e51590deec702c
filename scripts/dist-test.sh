#!/usr/bin/env bash
# The release stage of make test: makes the archives (scripts/dist.sh, on the
# build trees the earlier stages built) and checks them as a user receives
# them, each unpacked in an empty folder:
#   - SHA256SUMS matches both archives;
#   - each holds exactly the programs, the user guide with every picture it
#     shows, and the licence texts (the same set in both, plus GLEW's and the
#     MinGW-w64 runtime's on Windows, which are linked in there);
#   - the DLL exports plugMain and SetLogCallback only; it and ffgl-host.exe
#     import only DLLs that every Windows has;
#   - the .so and ffgl-host need only libraries of the system's OpenGL, GLEW
#     and C/C++ runtime, and from the unpacked folder ffgl-host prints the
#     release's version and loads the .so in `info`.
# When the Windows stage was skipped (no root, no toolchain) it says so and
# skips too.
#
#   scripts/dist-test.sh LINUX_BUILD WINDOWS_BUILD [JOBS]
set -euo pipefail

kSystemDlls=" kernel32.dll msvcrt.dll opengl32.dll user32.dll gdi32.dll advapi32.dll "
# What the Linux programs may ask of the user's system: the loader, the C and C++
# runtimes, the OpenGL/EGL dispatch libraries and GLEW 2.2.
kSystemLibraries="^(ld-linux-x86-64|libc|libm|libdl|libpthread|libstdc\+\+|libgcc_s|libOpenGL|libEGL|libGL|libGLX|libGLEW)\.so"

usage="usage: dist-test.sh LINUX_BUILD WINDOWS_BUILD [JOBS]"
root="$(cd "$(dirname "$0")/.." && pwd)"
lbuild="${1:?$usage}"
wbuild="${2:?$usage}"
jobs="${3:-$(nproc)}"
start=$SECONDS

if [ ! -f "$wbuild/VJZoqFX_Bayer.dll" ]; then
  echo "== release stage skipped: no Windows build in $wbuild (the Windows stage was skipped)"
  exit 0
fi
"$root/scripts/install-deps.sh" > /dev/null

echo "== release stage: making the archives"
"$root/scripts/dist.sh" "$lbuild" "$wbuild" "$jobs"
version="$(head -n 1 "$root/VERSION")"
name="ZoqFXBayer-$version"
lnx="$name-linux-x64"
win="$name-windows-x64"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

echo "== checksums"
cp "$root/dist/SHA256SUMS" "$root/dist/$lnx.tar.gz" "$root/dist/$win.zip" "$work/"
(cd "$work" && sha256sum --check --strict SHA256SUMS) || fail "SHA256SUMS does not match the archives"
[ "$(wc -l < "$work/SHA256SUMS")" -eq 2 ] || fail "SHA256SUMS should list the two archives"

mkdir "$work/linux" "$work/windows"
tar -xzf "$work/$lnx.tar.gz" -C "$work/linux"
unzip -q "$work/$win.zip" -d "$work/windows"

# The guide, its pictures, the project's own licence and notice, and the
# notices the build wrote beside the plugin.
common="USER-GUIDE.md LICENSE NOTICE"
for picture in "$root"/docs/controls/*.png; do common+=" controls/$(basename "$picture")"; done
for notice in LICENSE-MediaPipe.txt NOTICE-MediaPipe.txt LICENSE-MoveNet.txt NOTICE-MoveNet.txt LICENSE-stb.txt \
  LICENSE-FastDepth.txt; do
  # FastDepth's weights are embedded only when the build had their file.
  [ "$notice" = LICENSE-FastDepth.txt ] && [ ! -f "$lbuild/$notice" ] && continue
  common+=" $notice"
done

# check_contents FOLDER EXPECTED...: exactly these files, none empty.
check_contents() {
  local folder="$1"
  shift
  local expected actual
  expected="$(printf '%s\n' "$@" | LC_ALL=C sort | xargs)"
  actual="$(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs)"
  [ "$actual" = "$expected" ] || fail "$(basename "$folder") holds: $actual; expected: $expected"
  for file in "$@"; do
    [ -s "$folder/$file" ] || fail "$(basename "$folder")/$file is missing or empty"
  done
  # Every picture the guide shows is there.
  local links link
  links="$(grep -o '](controls/[^)]*)' "$folder/USER-GUIDE.md" | sed 's/^](//; s/)$//' || true)"
  [ -n "$links" ] || fail "the guide shows no control pictures"
  for link in $links; do
    [ -f "$folder/$link" ] || fail "the guide shows $link, which is not in $(basename "$folder")"
  done
}

echo "== contents"
[ "$(ls "$work/linux")" = "$lnx" ] || fail "the Linux archive does not unpack into one folder $lnx"
[ "$(ls "$work/windows")" = "$win" ] || fail "the Windows archive does not unpack into one folder $win"
# shellcheck disable=SC2086
check_contents "$work/linux/$lnx" VJZoqFX_Bayer.so ffgl-host $common
# shellcheck disable=SC2086
check_contents "$work/windows/$win" VJZoqFX_Bayer.dll ffgl-host.exe $common LICENSE-GLEW.txt NOTICE-MinGW-w64.txt
for folder in "$work/linux/$lnx" "$work/windows/$win"; do
  cmp -s "$folder/LICENSE" "$root/LICENSE" || fail "$(basename "$folder")/LICENSE is not the project's licence"
  grep -q "Apache License" "$folder/LICENSE" || fail "$(basename "$folder")/LICENSE is not the Apache License"
  head -n 1 "$folder/NOTICE" | grep -qx "Zoq FX Bayer" || fail "$(basename "$folder")/NOTICE does not name the project"
done
(cd "$work/linux" && find "$lnx" -type f | LC_ALL=C sort | xargs ls -l)
(cd "$work/windows" && find "$win" -type f | LC_ALL=C sort | xargs ls -l)

echo "== Windows: exports and imports"
objdump=x86_64-w64-mingw32-objdump
dll="$work/windows/$win/VJZoqFX_Bayer.dll"
exports="$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '/^[ \t]*\[ *[0-9]+\]/ {print $NF}' | sort | xargs)"
[ "$exports" = "SetLogCallback plugMain" ] || fail "the DLL exports $exports, not exactly plugMain and SetLogCallback"
for program in "$dll" "$work/windows/$win/ffgl-host.exe"; do
  imports="$("$objdump" -p "$program" | awk '/DLL Name:/ {print $3}' | xargs)"
  echo "$(basename "$program") imports: $imports"
  for import in $imports; do
    lower="$(echo "$import" | tr 'A-Z' 'a-z')"
    [[ "$kSystemDlls" == *" $lower "* ]] || fail "$(basename "$program") imports $import, which Windows does not ship"
  done
done

echo "== Linux: libraries, version, info"
for program in "$work/linux/$lnx/VJZoqFX_Bayer.so" "$work/linux/$lnx/ffgl-host"; do
  needed="$(objdump -p "$program" | awk '/NEEDED/ {print $2}' | xargs)"
  echo "$(basename "$program") needs: $needed"
  for library in $needed; do
    [[ "$library" =~ $kSystemLibraries ]] || fail "$(basename "$program") needs $library, which is not part of the system"
  done
done
cd "$work/linux/$lnx"
[ "$(./ffgl-host --version)" = "ffgl-host $version (Zoq FX Bayer)" ] || fail "ffgl-host --version does not say $version"
if ./ffgl-host info ./VJZoqFX_Bayer.so > "$work/info.txt" 2>&1; then
  grep -q 'Zoq FX Bayer' "$work/info.txt" || fail "ffgl-host info does not name the plugin"
  grep -q 'parameters: 10' "$work/info.txt" || fail "ffgl-host info does not list the ten parameters"
else
  cat "$work/info.txt" >&2
  fail "the unpacked ffgl-host cannot load the unpacked .so"
fi
cd "$root"

if [ "$failed" -ne 0 ]; then
  echo "== release stage FAILED ($((SECONDS - start)) s)" >&2
  exit 1
fi
echo "== release stage passed in $((SECONDS - start)) s: $(cd "$root/dist" && ls | xargs)"
