#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
# kest's on this machine, then kest.exe's under wine (scripts/windows.sh).
# Extra arguments go to cmake at configure time (e.g. -DKEST_SANITIZE=ON).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/deps.sh"
# The local npm registry that the publish tests publish to.
"$here/verdaccio.sh"
. "$here/env.sh"
kest_configure -DKEST_BUILD_TESTS=ON -DKEST_BUILD_BENCH=ON "$@"
cmake --build "$KEST_BUILD"
cd "$KEST_BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 600
exec "$here/windows.sh" "$@"
