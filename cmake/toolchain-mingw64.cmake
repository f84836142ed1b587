# Cross build of the Windows programs on Linux with Debian's MinGW-w64 (the
# posix thread model, for std::thread and std::mutex):
#   cmake -S . -B build/windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# Tests run under wine64 through CTest's cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CARDLARK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CARDLARK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CARDLARK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CARDLARK_MINGW_PREFIX}-windres)

# Look for libraries and headers in the MinGW tree only; programs (rsvg-convert,
# makensis) still come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${CARDLARK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise hand the Linux libraries' flags to the cross build.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "No pkg-config for the Windows build" FORCE)

# The programs carry the C and C++ runtimes and winpthread inside them: no DLL
# is shipped beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(CARDLARK_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CARDLARK_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CARDLARK_WINE64})
endif()
