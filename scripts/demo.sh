#!/usr/bin/env bash
# Renders the sample photograph through the plugin with ffgl-host, as a VJ host
# would run it: a clip that pans over the photo while it steps through the
# matrices and background colours, a contact sheet of stills at different
# settings, and a side-by-side of input and output. Everything goes to out/.
#
#   scripts/demo.sh BUILD_DIR     (make demo calls it after the build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
host="$build/ffgl-host"
plugin="$build/VJZoqFX_Bayer.so"
sample="$root/samples/astronaut.png"
out="$root/out"
work="$out/demo-work"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

for file in "$host" "$plugin"; do
  if [ ! -e "$file" ]; then
    echo "demo: $file is missing; build first (make build)" >&2
    exit 1
  fi
done
command -v ffmpeg >/dev/null || { echo "demo: ffmpeg is missing (scripts/install-deps.sh)" >&2; exit 1; }
mkdir -p "$out"
rm -rf "$work"
mkdir -p "$work"
start=$SECONDS
# A still is the last of two seconds of frames: the analysis' first result
# comes after a few frames, and the person's levels settle over the next second.
still=(--frames 60)

echo "== $plugin, as a host sees it"
"$host" info "$plugin"
echo

# One still first: it tells whether this build's plugin draws frames at all.
echo "== side by side: $out/bayer_compare.png"
if ! "$host" render "$plugin" --in "$sample" --out "$out/bayer_compare.png" --compare "${still[@]}" \
    --set "Pixel Size=0.45" 2> "$work/first.log"; then
  cat "$work/first.log" >&2
  if grep -q "frame 0: the plugin failed a frame" "$work/first.log"; then
    echo
    echo "The plugin loads, describes itself and instantiates (above), but fails every"
    echo "frame: this build has no look to draw with yet (the Bayer look is built"
    echo "separately). Once it is part of the build, this demo renders the clip and the"
    echo "contact sheet into $out/."
    rm -rf "$work"
    exit 0
  fi
  echo "demo: rendering failed" >&2
  exit 1
fi
cat "$work/first.log" >&2

# The clip: a 1280x720 window pans over the photo, scaled up, for 8 seconds.
# Until the analysis has its first result (its network loads first) the
# plugin shows no person, only the background colour; so the plugin sees the
# first picture for a second before the clip starts, as a host would before
# anyone watches, and that second is cut from the result (compressed once more
# at the host's own settings: a ProRes intermediate would cost a minute and
# 300 MB more).
lead=1
echo
echo "== clip: $out/bayer_clip.mp4"
ffmpeg -nostdin -v error -y -loop 1 -framerate 30 -i "file:$sample" -t $((8 + lead)) \
  -vf "scale=1440:1440:flags=bicubic,crop=1280:720:x='(iw-ow)*(0.5-0.5*cos(2*PI*t/8))':y='(ih-oh)*(0.5-0.5*cos(PI*t/8))',tpad=start_duration=$lead:start_mode=clone" \
  -c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv420p "file:$work/pan.mp4"
at() { awk -v t="$1" -v lead="$lead" 'BEGIN { printf "%g", t + lead }'; }
"$host" render "$plugin" --in "$work/pan.mp4" --out "$work/clip.mp4" \
  --set "Pixel Size=0.45" --set "Matrix=Bayer 4x4" --set "BG Color=Red" \
  --set-at "$(at 1.33):BG Color=Blue" \
  --set-at "$(at 2):Matrix=Bayer 8x8" \
  --set-at "$(at 2.67):BG Color=Green" \
  --set-at "$(at 4):Matrix=Bayer 2x2" --set-at "$(at 4):BG Color=Yellow" \
  --set-at "$(at 5.33):BG Color=Black" --set-at "$(at 5.33):Background=Dither Too" \
  --set-at "$(at 6):Matrix=Noise" \
  --set-at "$(at 6.67):BG Color=White" --set-at "$(at 6.67):Background=Colour"
ffmpeg -nostdin -v error -y -ss "$lead" -i "file:$work/clip.mp4" -c:v libx264 -preset fast -crf 18 \
  -pix_fmt yuv420p -movflags +faststart "file:$out/bayer_clip.mp4"

# The contact sheet: the photo and eight settings, three by three, labelled.
echo
echo "== contact sheet: $out/bayer_sheet.png"
labels=("input" "Bayer 2x2" "Bayer 4x4" "Bayer 8x8" "Noise" "Blue, Dither Too" "Green, Pixel Size 14.3 px"
        "Yellow, Contrast 100 %" "Mix 50 %")
settings=("" "Matrix=Bayer 2x2" "Matrix=Bayer 4x4" "Matrix=Bayer 8x8" "Matrix=Noise"
          "BG Color=Blue|Background=Dither Too" "BG Color=Green|Pixel Size=0.7" "BG Color=Yellow|Contrast=1" "Mix=0.5")
for i in "${!labels[@]}"; do
  tile="$work/tile_$((i + 1)).png"
  if [ "$i" -eq 0 ]; then
    cp "$sample" "$tile"
  else
    args=()
    IFS='|' read -r -a pairs <<< "${settings[$i]}"
    for pair in "${pairs[@]}"; do args+=(--set "$pair"); done
    "$host" render "$plugin" --in "$sample" --out "$tile" "${still[@]}" --set "Pixel Size=0.45" "${args[@]}" \
      > /dev/null
  fi
  printf '%s' "${labels[$i]}" > "$work/label_$((i + 1)).txt"
done
# drawtext reads each label from a file, so no label needs escaping; it runs
# inside the work folder so that no path appears in the filter text either.
(
  cd "$work"
  for i in $(seq 1 "${#labels[@]}"); do
    if [ -f "$font" ]; then
      ffmpeg -nostdin -v error -y -i "tile_$i.png" -vf "format=rgba,drawbox=x=0:y=ih-40:w=iw:h=40:color=black@0.65:t=fill,drawtext=fontfile=$font:textfile=label_$i.txt:expansion=none:x=12:y=h-30:fontsize=22:fontcolor=white" "labelled_$i.png"
    else
      cp "tile_$i.png" "labelled_$i.png"
    fi
  done
  ffmpeg -nostdin -v error -y -start_number 1 -i "labelled_%d.png" -vf "tile=3x3:padding=8:margin=8:color=0x202020" \
    -frames:v 1 sheet.png
)
mv "$work/sheet.png" "$out/bayer_sheet.png"
rm -rf "$work"

echo
echo "Done in $((SECONDS - start)) s:"
echo "  clip           $out/bayer_clip.mp4"
echo "  contact sheet  $out/bayer_sheet.png"
echo "  side by side   $out/bayer_compare.png"
