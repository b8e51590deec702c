#!/usr/bin/env bash
# Builds, for Windows x86-64, the libraries that Debian ships for Linux only,
# into a prefix that the cross build reads (cmake/mingw-w64-x86_64.cmake):
#   lib/libglew32.a    GLEW, static, from Debian's glew source package
#   lib/libstb.a       stb's image reading, writing and resizing (ffgl-host, nn-run)
#   include/GL, include/stb, lib/pkgconfig/stb.pc
#   share/notices/     the licences of what the DLL links in statically
# Nothing here is part of the repository; the sources are fetched with apt.
#
#   scripts/windows-deps.sh PREFIX      (make windows calls it)
set -euo pipefail

prefix="$(mkdir -p "$1" && cd "$1" && pwd)"
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar

if [ -f "$prefix/lib/libglew32.a" ] && [ -f "$prefix/lib/libstb.a" ] && [ -d "$prefix/share/notices" ]; then
  exit 0
fi
command -v "$cc" >/dev/null || { echo "windows-deps: $cc is missing (scripts/install-deps.sh --windows)" >&2; exit 1; }
mkdir -p "$prefix/include/GL" "$prefix/lib" "$prefix/share/notices" "$prefix/src"

# GLEW: the source of the Debian package, for which apt needs a deb-src entry.
glew_src="$(find "$prefix/src" -maxdepth 1 -type d -name 'glew-*' | head -n 1)"
if [ -z "$glew_src" ]; then
  if ! apt-get source --print-uris -qq glew >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "windows-deps: apt has no source packages; as root this script adds a deb-src entry" >&2
      exit 1
    fi
    # The same mirrors and suites as the binary packages, for sources.
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/zoq-deb-src.sources
    apt-get update -qq
  fi
  (cd "$prefix/src" && apt-get source -qq glew 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
  glew_src="$(find "$prefix/src" -maxdepth 1 -type d -name 'glew-*' | head -n 1)"
  [ -n "$glew_src" ] || { echo "windows-deps: apt-get source glew failed" >&2; exit 1; }
fi
echo "windows-deps: GLEW from $glew_src" >&2
# glew.c alone is the whole library; GLU is not used.
"$cc" -O2 -DGLEW_STATIC -DGLEW_NO_GLU -I"$glew_src/include" -c "$glew_src/src/glew.c" -o "$prefix/src/glew.o"
rm -f "$prefix/lib/libglew32.a"
"$ar" rcs "$prefix/lib/libglew32.a" "$prefix/src/glew.o"
cp "$glew_src/include/GL/glew.h" "$glew_src/include/GL/wglew.h" "$prefix/include/GL/"
cp "$glew_src/LICENSE.txt" "$prefix/share/notices/LICENSE-GLEW.txt"

# stb: Debian's headers (libstb-dev), compiled here the way Debian builds libstb.
"$(dirname "$0")/stb-build.sh" "$cc" "$ar" "$prefix" "Windows x86-64"

# -static links the MinGW-w64 runtime (start-up code, winpthreads) into the DLL.
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$prefix/share/notices/NOTICE-MinGW-w64.txt"
echo "windows-deps: GLEW and stb for Windows in $prefix" >&2
