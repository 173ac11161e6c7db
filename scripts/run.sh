#!/usr/bin/env bash
# Installs what is missing, builds kest and runs it with the given arguments.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/deps.sh"
. "$here/env.sh"
kest_configure -DKEST_BUILD_TESTS=OFF -DKEST_BUILD_BENCH=OFF
cmake --build "$KEST_BUILD" --target kest >&2
exec "$KEST_BUILD/kest" "$@"
