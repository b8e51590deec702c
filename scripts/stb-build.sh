#!/usr/bin/env bash
# Compiles stb's image reading, writing and resizing (ffgl-host, nn-run) from
# Debian's headers (libstb-dev), the way Debian builds libstb, for a CPU or
# system Debian ships no libstb for:
#   PREFIX/include/stb, PREFIX/lib/libstb.a, PREFIX/lib/pkgconfig/stb.pc
#
#   scripts/stb-build.sh CC AR PREFIX DESCRIPTION
#   (scripts/windows-deps.sh and scripts/arm-test.sh call it)
set -euo pipefail

usage="usage: stb-build.sh CC AR PREFIX DESCRIPTION"
cc="${1:?$usage}"
ar="${2:?$usage}"
prefix="$(mkdir -p "${3:?$usage}" && cd "$3" && pwd)"
description="${4:?$usage}"

mkdir -p "$prefix/include/stb" "$prefix/lib/pkgconfig" "$prefix/src"
for header in stb_image.h stb_image_write.h stb_image_resize.h; do
  cp "/usr/include/stb/$header" "$prefix/include/stb/"
done
cat > "$prefix/src/stb.c" <<'STB'
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image.h"
#include "stb_image_write.h"
#include "stb_image_resize.h"
STB
# Without contraction, as the project builds: GCC fuses multiplies and adds
# by default wherever the CPU has fused multiply-adds (every AArch64 CPU), and
# the resizer's float arithmetic would then give other bytes than on x86-64.
"$cc" -O2 -ffp-contract=off -w -I"$prefix/include/stb" -c "$prefix/src/stb.c" -o "$prefix/src/stb.o"
rm -f "$prefix/lib/libstb.a"
"$ar" rcs "$prefix/lib/libstb.a" "$prefix/src/stb.o"
cat > "$prefix/lib/pkgconfig/stb.pc" <<PC
prefix=$prefix
Name: stb
Description: stb image libraries built for $description
Version: 0.0
Libs: -L\${prefix}/lib -lstb
Cflags: -I\${prefix}/include/stb
PC
