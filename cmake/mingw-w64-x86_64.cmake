# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads: std::thread and
# std::mutex need them) against the kit that scripts/windows-kit.sh builds.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLUMIVALE_WINDOWS_KIT=<kit prefix> ...
#
# The kit prefix may also come from the environment variable of the same name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMIVALE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMIVALE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMIVALE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMIVALE_MINGW_TRIPLET}-windres)

if(NOT LUMIVALE_WINDOWS_KIT AND DEFINED ENV{LUMIVALE_WINDOWS_KIT})
    set(LUMIVALE_WINDOWS_KIT "$ENV{LUMIVALE_WINDOWS_KIT}")
endif()
# try_compile projects read this file again and must see the same kit.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMIVALE_WINDOWS_KIT)

# Libraries, headers and CMake packages come from the MinGW sysroot and the kit only, never from
# the build machine; programs (moc, rcc, pkg-config) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMIVALE_MINGW_TRIPLET})
if(LUMIVALE_WINDOWS_KIT)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${LUMIVALE_WINDOWS_KIT}")
    # pkg-config reads only the kit's .pc files (plus the sysroot's zlib).
    set(ENV{PKG_CONFIG_LIBDIR} "${LUMIVALE_WINDOWS_KIT}/lib/pkgconfig:/usr/${LUMIVALE_MINGW_TRIPLET}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
