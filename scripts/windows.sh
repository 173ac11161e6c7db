#!/usr/bin/env bash
# The Windows build: installs what is missing (Debian's MinGW-w64 cross
# compiler and wine), cross-builds kest.exe and its tests into build-win/,
# and runs the tests under wine. Extra arguments go to cmake at configure
# time (e.g. -DKEST_WERROR=ON).
#
# One wine prefix belongs to the build (build-win/wine-prefix) and one wine
# server is kept running for the whole run: wine's first start takes seconds,
# each later start of a test program a fraction of that.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

# What the Linux build needs too (cmake, ninja, the JSON headers, npm for the
# registry's address, GoogleTest's sources).
"$here/deps.sh"

. "$here/env.sh"
# Debian's wine64 only suggests its preloader. Without it a starting wine
# process finds the low addresses Windows programs need already taken now
# and then (one start in a few thousand: "failed to map the shared user
# data", which WINEDEBUG=-all hides), and the program that started it gets
# ERROR_INTERNAL_ERROR from CreateProcess.
kest_apt_install g++-mingw-w64-x86-64-posix wine64 wine64-preloader wine googletest

build="${KEST_BUILD_WIN:-$root/build-win}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DKEST_BUILD_TESTS=ON -DKEST_BUILD_BENCH=OFF "$@" >&2
cmake --build "$build"

export WINEPREFIX="${KEST_WINEPREFIX:-$build/wine-prefix}"
export WINEDEBUG=-all
# No .NET or HTML engine in the prefix: nothing here needs them, and wine
# would otherwise offer to download them when it makes the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One server for the whole run (this prefix's own), ended with it. A server
# that already runs for the prefix is used as it is, and left running.
if wineserver -p 2>/dev/null; then
  trap 'wineserver -k 2>/dev/null || true' EXIT
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "making the wine prefix $WINEPREFIX" >&2
  wineboot --init >/dev/null 2>&1 </dev/null
else
  # Wine's services start with the prefix's first program: started here, so
  # that they never inherit (and hold open) the output pipe of a test shard.
  wineboot >/dev/null 2>&1 </dev/null
fi

cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
