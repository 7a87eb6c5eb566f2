# CMake toolchain file: cross-compile for 64-bit Windows with Debian's
# mingw-w64 POSIX-thread compilers (std::thread needs the posix variant).
#
# Used by scripts/windows/build-toolchain.sh, which copies it into the cache
# (<cache>/mingw-w64.cmake) so that the installed Qt's qt.toolchain.cmake
# chain-loads a file that lives next to the toolchain rather than in a checkout.
#
# Extra search roots (e.g. the toolchain prefix) can be given with
# -DZELVAR_WINDOWS_PREFIX=<dir> or the environment variable of the same name.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_zw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_zw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zw_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_zw_triple}-windres)
set(CMAKE_AR           ${_zw_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${_zw_triple}-ranlib CACHE FILEPATH "")

if(NOT ZELVAR_WINDOWS_PREFIX AND DEFINED ENV{ZELVAR_WINDOWS_PREFIX})
    set(ZELVAR_WINDOWS_PREFIX "$ENV{ZELVAR_WINDOWS_PREFIX}")
endif()
# The cache copy written by build-toolchain.sh sets ZELVAR_WINDOWS_PREFIX_DEFAULT.
if(NOT ZELVAR_WINDOWS_PREFIX AND ZELVAR_WINDOWS_PREFIX_DEFAULT)
    set(ZELVAR_WINDOWS_PREFIX "${ZELVAR_WINDOWS_PREFIX_DEFAULT}")
endif()

# The toolchain prefix (if known) first, then the mingw-w64 system root.
set(CMAKE_FIND_ROOT_PATH ${ZELVAR_WINDOWS_PREFIX} /usr/${_zw_triple})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

# Host programs (moc, rcc, qsb, ...) from the host; libraries, headers and
# packages only from the target roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Never let pkg-config report the Linux host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${ZELVAR_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${_zw_triple}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
