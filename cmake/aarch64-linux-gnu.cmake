# Cross build for Linux on AArch64 (ARM64) with Debian's cross toolchain
# (make test-arm). Only the engine is built for it (-DZOQ_ENGINE_ONLY=ON): the
# GL libraries exist for the build machine only.
#
# Tests run under QEMU's user-mode emulator, which finds the AArch64 loader
# and C libraries in the cross toolchain's tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)

# Libraries come from the cross toolchain's tree and from the prefix that
# scripts/arm-test.sh fills (stb), never from the build machine.
set(ZOQ_AARCH64_PREFIX "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Libraries built for AArch64 by scripts/arm-test.sh")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOQ_AARCH64_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu "${ZOQ_AARCH64_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ZOQ_AARCH64_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
