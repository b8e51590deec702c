#!/usr/bin/env bash
# Takes the analysis tests' real photographs from Debian packages:
# - two photographs of a person cut out onto a transparent background from
#   tuxpaint-stamps-default (GPL-2): a firefighter walking, fireman240a.png
#   and fireman200b.png. The tests use their alpha as the truth of where the
#   person is.
# - two photographs of places without anyone, as backdrops, from opencv-doc's
#   sample data (Apache-2.0 and BSD-3-Clause): leuvenA.jpg, a cobbled street
#   between old brick houses with gables, windows and urns on pillars, and
#   building.jpg, a block of flats behind a lawn, hedges and trees.
# The pictures stay in DEST between runs; the packages themselves (160 MB and
# 96 MB) are not kept, and nothing is installed.
#
#   tests/support/fetch_test_photos.sh DEST
#
# Never fails: when a package cannot be had (no apt, no network), it says so
# and the tests that need its pictures skip.
set -uo pipefail

dest="$1"

# take PACKAGE FOLDER-IN-PACKAGE NAME...
take() {
  local package="$1" inside="$2"
  shift 2
  local names=("$@") missing=0 name
  for name in "${names[@]}"; do [ -s "$dest/$name" ] || missing=1; done
  [ "$missing" -eq 0 ] && { echo "test photos: ${names[*]} cached in $dest"; return; }

  if ! command -v apt-get >/dev/null || ! command -v dpkg-deb >/dev/null; then
    echo "test photos: apt-get and dpkg-deb are needed to take them from $package; tests skip"
    return
  fi
  local work
  work="$(mktemp -d)"
  if ! (cd "$work" && apt-get download -q "$package") > "$work/download.log" 2>&1; then
    cat "$work/download.log"
    echo "test photos: cannot download $package; tests skip"
    rm -rf "$work"
    return
  fi
  local paths=()
  for name in "${names[@]}"; do paths+=("$inside/$name"); done
  if ! dpkg-deb --fsys-tarfile "$work/${package}"_*.deb | tar -x -C "$work" "${paths[@]}"; then
    echo "test photos: $package does not hold ${names[*]}; tests skip"
    rm -rf "$work"
    return
  fi
  mkdir -p "$dest"
  # A run stopped half-way leaves no partial picture behind.
  for name in "${names[@]}"; do
    cp "$work/$inside/$name" "$dest/.$name.part" && mv "$dest/.$name.part" "$dest/$name"
  done
  rm -rf "$work"
  echo "test photos: ${names[*]} from $package into $dest"
}

take tuxpaint-stamps-default ./usr/share/tuxpaint/stamps/people fireman240a.png fireman200b.png
take opencv-doc ./usr/share/doc/opencv-doc/examples/data leuvenA.jpg building.jpg
