#!/usr/bin/env bash
# Takes the analysis tests' real photographs from Debian packages:
# - two photographs of a person cut out onto a transparent background from
#   tuxpaint-stamps-default (GPL-2): a firefighter walking, fireman240a.png
#   and fireman200b.png. The tests use their alpha as the truth of where the
#   person is.
# - photographs of things that are not people, cut out the same way, from the
#   same package: a wheelie bin, a dustbin, a pillar post box, a traffic cone
#   and an inukshuk (stones stacked in a figure), to stand in real places.
# - photographs of places without anyone, as backdrops, from opencv-doc's
#   sample data (Apache-2.0 and BSD-3-Clause): leuvenA.jpg, a cobbled street
#   between old brick houses with gables, windows and urns on pillars;
#   leuvenB.jpg, the same lane seen further along, bicycles against a wall;
#   building.jpg, a block of flats behind a lawn, hedges and trees; home.jpg,
#   a palace front with towers, carved windows and birds in the sky. And from
#   plasma-workspace-wallpapers, Path (Risto Saukonpää; LGPL-3 as its
#   metadata says, the package GPL-2+): a path through a forest of straight
#   trunks, as forest-path.jpg.
# The pictures stay in DEST between runs; the packages themselves (160 MB,
# 96 MB and 94 MB) are not kept, and nothing is installed.
#
#   tests/support/fetch_test_photos.sh DEST
#
# Never fails: when a package cannot be had (no apt, no network), it says so
# and the tests that need its pictures skip.
set -uo pipefail

dest="$1"

# take PACKAGE PATH-IN-PACKAGE[=NAME]...: each file into DEST as NAME (its own
# file name when no NAME is given).
take() {
  local package="$1"
  shift
  local paths=() names=() missing=0 entry name
  for entry in "$@"; do
    paths+=("${entry%%=*}")
    name="${entry#*=}"
    names+=("${name##*/}")
  done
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
  if ! dpkg-deb --fsys-tarfile "$work/${package}"_*.deb | tar -x -C "$work" "${paths[@]}"; then
    echo "test photos: $package does not hold ${paths[*]}; tests skip"
    rm -rf "$work"
    return
  fi
  mkdir -p "$dest"
  # A run stopped half-way leaves no partial picture behind.
  local i
  for i in "${!paths[@]}"; do
    name="${names[$i]}"
    cp "$work/${paths[$i]}" "$dest/.$name.part" && mv "$dest/.$name.part" "$dest/$name"
  done
  rm -rf "$work"
  echo "test photos: ${names[*]} from $package into $dest"
}

stamps=./usr/share/tuxpaint/stamps
take tuxpaint-stamps-default $stamps/people/fireman240a.png $stamps/people/fireman200b.png \
  $stamps/household/wheelie_bin.png $stamps/household/garbagecan.png $stamps/town/uk_post_box.png \
  $stamps/town/roadsigns/traffic_cone.png $stamps/town/monuments/inukshuk-photo.png
data=./usr/share/doc/opencv-doc/examples/data
take opencv-doc $data/leuvenA.jpg $data/leuvenB.jpg $data/building.jpg $data/home.jpg
take plasma-workspace-wallpapers ./usr/share/wallpapers/Path/contents/images/2560x1600.jpg=forest-path.jpg
