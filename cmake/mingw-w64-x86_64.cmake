# Cross build for Windows x86-64 with Debian's MinGW-w64 (make windows).
#
# The posix variant of the compilers: the default win32 variant of GCC 12 has
# no std::thread, std::mutex or std::condition_variable. -static links the C++
# and thread runtimes in, so that the DLL imports only what Windows ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Libraries for Windows come from the MinGW-w64 tree and from the prefix that
# scripts/windows-deps.sh fills (GLEW, stb), never from the build machine.
set(ZOQ_WINDOWS_PREFIX "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Libraries built for Windows by scripts/windows-deps.sh")
# Checks that compile a test project read this file too: they must see the same
# prefix, or they would point pkg-config at their own scratch folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOQ_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ZOQ_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ZOQ_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
