#!/usr/bin/env bash
# The Windows stage of make test. Builds the DLL, ffgl-host.exe and nn-run.exe
# for Windows x86-64, runs them under Wine and holds what they give against the
# Linux build. Wine's OpenGL goes through GLX (on Xvfb) to the same Mesa the
# Linux build renders with, so the pictures are expected to agree:
#   - the DLL exports plugMain and SetLogCallback only and imports only DLLs
#     that Windows ships; the licence notices lie beside it (and the .so);
#   - ffgl-host.exe info prints what the Linux host prints for the .so;
#   - nn-run.exe gives every embedded model's output bit for bit as the Linux
#     reference path does, on every vector path this CPU has;
#   - a render of the sample photo with the look and the subject analysis
#     differs from the Linux render in at most kTolerance of its pixels.
# Without root and without the toolchain it says so and skips.
#
#   scripts/windows-test.sh LINUX_BUILD WINDOWS_BUILD [JOBS]
set -euo pipefail

# Measured: no pixel differs. A pixel may still flip between the two tones
# where a value lands exactly on a dither threshold and the C runtimes' last
# bits differ (exp, formatting); changing one parameter by 1 % already
# changes more (Contrast 0.09 %, Level 0.27 %), a lost mask 54 %.
kTolerance=0.0005
# Two seconds at 30 fps: the analysis result arrives within the first half.
kFrames=60
kModels=(subject-square subject-wide face depth person-detector)
# The paths the DLL may run; the Linux side gives the reference.
kIsas=(sse avx2 avx512)
# DLLs every Windows has; anything else (libstdc++, winpthread, glew32) would
# have to ship beside the plugin.
kSystemDlls=" kernel32.dll msvcrt.dll opengl32.dll user32.dll gdi32.dll advapi32.dll "

root="$(cd "$(dirname "$0")/.." && pwd)"
sample="$root/samples/astronaut.png"

# The part that needs an X display: run under xvfb-run by the main part below.
# Runs the Windows programs only; their outputs are compared afterwards.
if [ "${1:-}" = "--under-x" ]; then
  wbuild="$2"
  work="$3"
  # Wine's helper processes end before Xvfb does.
  trap 'wineserver -w' EXIT
  # The first run makes the prefix, noisily; its output goes to a log.
  [ -f "$WINEPREFIX/system.reg" ] || wine wineboot --init > "$work/wineboot.log" 2>&1
  wine "$wbuild/ffgl-host.exe" info "$wbuild/VJZoqFX_Bayer.dll" > "$work/windows-info.txt"
  for model in "${kModels[@]}"; do
    for isa in "${kIsas[@]}"; do
      outputs=(--out "$work/windows-$model-$isa.f32")
      [ "$model" = face ] && outputs+=(--out2 "$work/windows-$model-$isa.2.f32")
      if ! wine "$wbuild/nn-run.exe" --model "$model" --image "$sample" --isa "$isa" "${outputs[@]}" \
          2> "$work/nn-run.log"; then
        grep -q "this CPU cannot run" "$work/nn-run.log" || { cat "$work/nn-run.log" >&2; exit 1; }
      fi
    done
  done
  wine "$wbuild/ffgl-host.exe" render "$wbuild/VJZoqFX_Bayer.dll" --in "$sample" --out "$work/windows.png" \
    --frames "$kFrames" 2> "$work/windows-render.log"
  exit 0
fi

usage="usage: windows-test.sh LINUX_BUILD WINDOWS_BUILD [JOBS]"
lbuild="$(cd "${1:?$usage}" && pwd)"
jobs="${3:-$(nproc)}"
start=$SECONDS

if [ "$(id -u)" -ne 0 ]; then
  reason=""
  if ! "$root/scripts/install-deps.sh" --windows > /dev/null 2>&1; then
    reason="the cross compiler, Wine or Xvfb is missing (as root: scripts/install-deps.sh --windows)"
  elif [ ! -f "${2:?$usage}/deps/lib/libglew32.a" ] && ! apt-get source --print-uris -qq glew > /dev/null 2>&1; then
    reason="apt has no deb-src entry for GLEW's source (as root scripts/windows-deps.sh adds one)"
  fi
  if [ -n "$reason" ]; then
    echo "== Windows stage skipped: $reason"
    exit 0
  fi
fi

wbuild="$(mkdir -p "${2:?$usage}" && cd "$2" && pwd)"
echo "== Windows stage: building $wbuild"
"$root/scripts/windows-build.sh" "$wbuild" "$jobs"
dll="$wbuild/VJZoqFX_Bayer.dll"
work="$wbuild/windows-test"
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

echo "== the DLL's exports and imports"
objdump=x86_64-w64-mingw32-objdump
exports="$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '/^[ \t]*\[ *[0-9]+\]/ {print $NF}' | sort | xargs)"
imports="$("$objdump" -p "$dll" | awk '/DLL Name:/ {print $3}' | xargs)"
echo "exports: $exports"
echo "imports: $imports"
[ "$exports" = "SetLogCallback plugMain" ] || fail "the DLL must export exactly plugMain and SetLogCallback"
for import in $imports; do
  lower="$(echo "$import" | tr 'A-Z' 'a-z')"
  [[ "$kSystemDlls" == *" $lower "* ]] || fail "the DLL imports $import, which Windows does not ship"
done

echo "== licence notices beside the libraries"
notices=(LICENSE-MediaPipe.txt NOTICE-MediaPipe.txt LICENSE-MoveNet.txt NOTICE-MoveNet.txt)
[ -f "$lbuild/LICENSE-FastDepth.txt" ] && notices+=(LICENSE-FastDepth.txt)
for notice in "${notices[@]}"; do
  [ -f "$lbuild/$notice" ] || fail "$notice is not beside $lbuild/VJZoqFX_Bayer.so"
done
for notice in "${notices[@]}" LICENSE-GLEW.txt NOTICE-MinGW-w64.txt; do
  [ -f "$wbuild/$notice" ] || fail "$notice is not beside $dll"
done

echo "== Linux: info, models, render"
"$lbuild/ffgl-host" info "$lbuild/VJZoqFX_Bayer.so" > "$work/linux-info.txt"
for model in "${kModels[@]}"; do
  outputs=(--out "$work/linux-$model.f32")
  [ "$model" = face ] && outputs+=(--out2 "$work/linux-$model.2.f32")
  "$lbuild/nn-run" --model "$model" --image "$sample" --isa reference "${outputs[@]}"
done
"$lbuild/ffgl-host" render "$lbuild/VJZoqFX_Bayer.so" --in "$sample" --out "$work/linux.png" \
  --frames "$kFrames" 2> "$work/linux-render.log"

echo "== Windows under Wine: info, models, render"
wine_start=$SECONDS
export WINEPREFIX="$wbuild/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if ! xvfb-run -a "$0" --under-x "$wbuild" "$work"; then
  cat "$work/windows-render.log" 2> /dev/null >&2 || true
  echo "FAILED: the Windows programs did not run under Wine" >&2
  exit 1
fi
echo "(Wine: $((SECONDS - wine_start)) s)"

echo "== ffgl-host.exe info"
tr -d '\r' < "$work/windows-info.txt" | tee "$work/windows-info.unix.txt"
# The first line names the file.
if ! diff <(tail -n +2 "$work/linux-info.txt") <(tail -n +2 "$work/windows-info.unix.txt"); then
  fail "ffgl-host.exe info differs from the Linux host's"
fi

echo "== models: Windows against the Linux reference path"
for model in "${kModels[@]}"; do
  checked=()
  for isa in "${kIsas[@]}"; do
    [ -f "$work/windows-$model-$isa.f32" ] || continue
    cmp -s "$work/linux-$model.f32" "$work/windows-$model-$isa.f32" || fail "$model on $isa differs"
    if [ "$model" = face ]; then
      cmp -s "$work/linux-$model.2.f32" "$work/windows-$model-$isa.2.f32" || fail "$model (boxes) on $isa differs"
    fi
    checked+=("$isa")
  done
  [ "${#checked[@]}" -gt 0 ] || fail "$model did not run"
  echo "$model: bit for bit on ${checked[*]}"
done

echo "== render: $kFrames frames of $(basename "$sample") with the default look and the subject analysis"
tr -d '\r' < "$work/windows-render.log" | grep -v '^frame ' || true
"$lbuild/picture-diff" "$work/linux.png" "$work/windows.png" --tolerance "$kTolerance" ||
  fail "the Windows picture ($work/windows.png) differs from the Linux one ($work/linux.png)"

if [ "$failed" -ne 0 ]; then
  echo "== Windows stage FAILED ($((SECONDS - start)) s)" >&2
  exit 1
fi
echo "== Windows stage passed in $((SECONDS - start)) s"
