#!/usr/bin/env bash
# Takes real footage of people walking at a distance before a fixed camera:
# OpenCV's sample clip vtest.avi (768 x 576, 10 frames a second) from
# Debian's opencv-doc package (BSD-3-Clause, as OpenCV). Only its frames 0 to
# 399 are kept, as raw RGB: at half size (384 x 288, the person detector's
# input) in DEST/walkway-384x288-0-399.rgb, and at the clip's own size for
# the tests that play it through the plugin in DEST/walkway-768x576-0-399.rgb
# (530 MB), both from one decoding; the frames from 400 on are kept apart
# for judging the analysis and are never decoded here. The package itself
# (100 MB) is not kept, and nothing is installed.
#
#   tests/support/fetch_walkway_clip.sh DEST
#
# Never fails: when the package or ffmpeg cannot be had, it says so and the
# tests that need the frames skip.
set -uo pipefail

dest="$1"
name=walkway-384x288-0-399.rgb
full=walkway-768x576-0-399.rgb
frames=400
bytes=$((384 * 288 * 3 * frames))
fullBytes=$((768 * 576 * 3 * frames))
inside=./usr/share/doc/opencv-doc/examples/data/vtest.avi

# has FILE BYTES: the file is there, whole.
has() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ]; }

if has "$dest/$name" "$bytes" && has "$dest/$full" "$fullBytes"; then
  echo "walkway clip: cached in $dest"
  exit 0
fi
for tool in apt-get dpkg-deb ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    echo "walkway clip: $tool is needed to take it from opencv-doc; tests skip"
    exit 0
  fi
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download -q opencv-doc) > "$work/download.log" 2>&1; then
  cat "$work/download.log"
  echo "walkway clip: cannot download opencv-doc; tests skip"
  exit 0
fi
if ! dpkg-deb --fsys-tarfile "$work"/opencv-doc_*.deb | tar -x -C "$work" "$inside"; then
  echo "walkway clip: the package does not hold vtest.avi; tests skip"
  exit 0
fi
# Half size by area averaging (each output pixel the mean of its 2 x 2 input
# pixels); the clip's own size as decoded.
if ! ffmpeg -v error -i "$work/$inside" \
    -frames:v "$frames" -vf scale=384:288:flags=area -f rawvideo -pix_fmt rgb24 "$work/$name" \
    -frames:v "$frames" -f rawvideo -pix_fmt rgb24 "$work/$full" ||
    ! has "$work/$name" "$bytes" || ! has "$work/$full" "$fullBytes"; then
  echo "walkway clip: ffmpeg did not give $frames frames of vtest.avi; tests skip"
  exit 0
fi
mkdir -p "$dest"
# A run stopped half-way leaves no partial file behind.
for file in "$name" "$full"; do
  mv "$work/$file" "$dest/.$file.part" && mv "$dest/.$file.part" "$dest/$file"
done
echo "walkway clip: frames 0-$((frames - 1)) of vtest.avi from opencv-doc into $dest ($name, $full)"
