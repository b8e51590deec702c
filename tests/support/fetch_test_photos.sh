#!/usr/bin/env bash
# Takes two real photographs of a person cut out onto a transparent background
# from Debian's tuxpaint-stamps-default package (GPL-2): a firefighter walking,
# fireman240a.png and fireman200b.png. The analysis tests use their alpha as
# the truth of where the person is. The pictures stay in DEST between runs;
# the package itself (160 MB) is not kept, and nothing is installed.
#
#   tests/support/fetch_test_photos.sh DEST
#
# Never fails: when the package cannot be had (no apt, no network), it says so
# and the tests that need the pictures skip.
set -uo pipefail

dest="$1"
names=(fireman240a.png fireman200b.png)
inside=./usr/share/tuxpaint/stamps/people

missing=0
for name in "${names[@]}"; do [ -s "$dest/$name" ] || missing=1; done
[ "$missing" -eq 0 ] && { echo "test photos: cached in $dest"; exit 0; }

if ! command -v apt-get >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "test photos: apt-get and dpkg-deb are needed to take them from tuxpaint-stamps-default; tests skip"
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download -q tuxpaint-stamps-default) > "$work/download.log" 2>&1; then
  cat "$work/download.log"
  echo "test photos: cannot download tuxpaint-stamps-default; tests skip"
  exit 0
fi
paths=()
for name in "${names[@]}"; do paths+=("$inside/$name"); done
if ! dpkg-deb --fsys-tarfile "$work"/tuxpaint-stamps-default_*.deb | tar -x -C "$work" "${paths[@]}"; then
  echo "test photos: the package does not hold ${names[*]}; tests skip"
  exit 0
fi
mkdir -p "$dest"
# A run stopped half-way leaves no partial picture behind.
for name in "${names[@]}"; do
  cp "$work/$inside/$name" "$dest/.$name.part" && mv "$dest/.$name.part" "$dest/$name"
done
echo "test photos: ${names[*]} from tuxpaint-stamps-default into $dest"
