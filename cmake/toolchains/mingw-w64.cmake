# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix-threads variant, which
# gives the C++ standard library its threads, mutexes and condition variables).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DZENTRAK_WINDOWS_DEPS=DIR ...
# ZENTRAK_WINDOWS_DEPS is the prefix holding libusb, libpng and libjpeg built for Windows
# (scripts/build-windows.sh builds them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)   # JUCE's CMake support reads it to name the architecture

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Static: the compiler's runtime (libstdc++, libgcc, winpthread) and every library go into the
# .exe, which then needs only DLLs that Windows itself ships. Stripped: Windows has no use for
# the symbols.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")

set(ZENTRAK_WINDOWS_DEPS "" CACHE PATH "Prefix with libusb, libpng and libjpeg built for Windows")
# This file is read again for each compiler check, in the same process: give those the same prefix,
# or they would set pkg-config's path below without it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZENTRAK_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${ZENTRAK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # tools (juceaide, pkg-config) run on this machine
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# JUCE's CMake package is the build machine's (Debian's juce-modules-source).
list(APPEND CMAKE_PREFIX_PATH /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# pkg-config looks at the Windows libraries only, and reports them as linked statically.
set(ENV{PKG_CONFIG_LIBDIR} "${ZENTRAK_WINDOWS_DEPS}/lib/pkgconfig:/usr/${triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
