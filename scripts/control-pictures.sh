#!/usr/bin/env bash
# Renders the pictures of the README's "Controls" section: for each of the ten
# controls a row of stills of the sample photograph through the plugin, one per
# value, labelled, with every other control at its default. Each still is the
# performer's head, cut unscaled from a 600 x 600 frame, so that the dither
# cells keep the size they have on a 600-line output (Pixel Size is relative
# to the output's height). They go to docs/controls/, one palette PNG per
# control, small enough to keep in the repository.
#
#   scripts/control-pictures.sh [BUILD_DIR]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
host="$build/ffgl-host"
plugin="$build/VJZoqFX_Bayer.so"
sample="$root/samples/astronaut.png"
out="$root/docs/controls"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
frame=600
# The head in the 600 x 600 frame.
crop=240:240:162:10
side=240

for file in "$host" "$plugin" "$font"; do
  [ -e "$file" ] || { echo "control-pictures: $file is missing (make build; scripts/install-deps.sh)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "control-pictures: ffmpeg is missing (scripts/install-deps.sh)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# One line per control: the file name, the control, then its values as
# ffgl-host takes them (numbers 0..1, or option element names).
rows=(
  "pixel-size|Pixel Size|0.1|0.3|0.6|1"
  "matrix|Matrix|Bayer 2x2|Bayer 4x4|Bayer 8x8|Noise"
  "level|Level|0|0.5|1"
  "contrast|Contrast|0|0.5|1"
  "bg-color|BG Color|Red|Blue|Green|Yellow|Black|White"
  "background|Background|Colour|Dither Too|Transparent"
  "scanlines|Scanlines|0|0.55|1"
  "mix|Mix|0|0.5|1"
  "person|Person|Auto|AI Person|Input Alpha|Whole Frame"
  "edge-soft|Edge Soft|0|0.25|1"
)

for row in "${rows[@]}"; do
  IFS='|' read -r -a fields <<< "$row"
  file="${fields[0]}"
  control="${fields[1]}"
  values=("${fields[@]:2}")
  inputs=()
  for i in "${!values[@]}"; do
    # The last of two seconds of frames: the analysis has its first result
    # after a few frames and the person's levels settle over the next second.
    "$host" render "$plugin" --in "$sample" --size "${frame}x${frame}" --frames 60 \
      --set "$control=${values[$i]}" --out "$work/tile_$i.png" > /dev/null 2> "$work/render.log" \
      || { cat "$work/render.log" >&2; exit 1; }
    printf '%s' "${values[$i]}" > "$work/label_$i.txt"
    # Transparent pixels over a checkerboard, so that "Transparent" shows; the
    # label is read from a file so that it needs no escaping.
    (cd "$work" && ffmpeg -nostdin -v error -y \
      -f lavfi -i "color=c=0x909090:s=${side}x${side}" -f lavfi -i "color=c=0xC8C8C8:s=${side}x${side}" \
      -i "tile_$i.png" -filter_complex \
      "[2]crop=$crop[head];[0][1]blend=all_expr='if(eq(mod(floor(X/10)+floor(Y/10),2),0),A,B)'[board];[board][head]overlay=format=auto,format=rgb24,drawbox=x=0:y=ih-26:w=iw:h=26:color=black@0.7:t=fill,drawtext=fontfile=$font:textfile=label_$i.txt:expansion=none:x=8:y=h-20:fontsize=15:fontcolor=white,pad=iw+4:ih+4:2:2:color=0x202020" \
      -frames:v 1 "labelled_$i.png")
    inputs+=(-i "$work/labelled_$i.png")
  done
  ffmpeg -nostdin -v error -y "${inputs[@]}" \
    -filter_complex "hstack=inputs=${#values[@]},split[a][b];[a]palettegen=max_colors=64[p];[b][p]paletteuse=dither=none" \
    -frames:v 1 "$out/$file.png"
  echo "$out/$file.png"
done
