# Cross build of the Windows x64 program (kest.exe) with Debian's MinGW-w64
# compilers (the "posix" thread model, which std::thread needs); the tests
# run under wine, which CTest starts for every test executable.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# scripts/windows.sh does all of it: installs what is missing, builds, tests.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEST_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KEST_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KEST_MINGW_TRIPLE}-g++-posix REQUIRED)
# The resource compiler puts kest.exe's application manifest in.
find_program(CMAKE_RC_COMPILER NAMES ${KEST_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KEST_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable links the C++ and thread run-times in, so that it starts
# under wine (or on a bare Windows machine) without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest runs the test executables through wine. WINEDEBUG=-all keeps wine's
# own diagnostics out of the tests' output; WINEPREFIX comes from the caller's
# environment (scripts/windows.sh gives the build a prefix of its own).
find_program(KEST_WINE NAMES wine wine64)
if(KEST_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${KEST_WINE})
endif()
