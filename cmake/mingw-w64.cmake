# Cross-building the Windows program on Debian with mingw-w64 (x86-64, the
# posix thread model: the win32 one has no std::thread).
#
#   cmake -B build-win --toolchain cmake/mingw-w64.cmake [-DVANTOR_WIN_PREFIX=dir]
#
# VANTOR_WIN_PREFIX is where scripts/build-windows installs the libraries it
# cross-builds (OpenSSL, ICU, SQLite, …); without it only zlib, which Debian
# ships for mingw, and header-only libraries are found. Programs are linked
# statically, so the .exe needs no DLL beside it. Tests run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR), so ctest works as on Linux.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_AR ${triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${triple}-ranlib CACHE FILEPATH "")

set(VANTOR_WIN_PREFIX "" CACHE PATH "Libraries cross-built for Windows (scripts/build-windows)")
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VANTOR_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries first, so nothing needs a DLL at run time.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib)
if(VANTOR_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VANTOR_WIN_PREFIX}/lib/pkgconfig:${VANTOR_WIN_PREFIX}/share/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/nonexistent")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Windows 10 is the oldest system the program runs on. UNICODE selects the
# wide (UTF-16) forms of the system calls, the only ones that reach every path.
# _POSIX_THREAD_SAFE_FUNCTIONS gives the C runtime's localtime_r and gmtime_r,
# the thread-safe forms portable code uses.
set(windows_defines "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE -D_POSIX_THREAD_SAFE_FUNCTIONS=200112L")
set(CMAKE_C_FLAGS_INIT "${windows_defines}")
set(CMAKE_CXX_FLAGS_INIT "${windows_defines}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(VANTOR_WINE wine)
if(VANTOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTOR_WINE})
endif()
# Test lists are read when ctest runs (under Wine, with the caller's prefix),
# not while building.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
