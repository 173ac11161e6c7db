#!/usr/bin/env bash
# Installs what is missing, builds kest and runs it with the given arguments;
# without arguments it runs `kest self-test`, which shows the safety machinery
# (gate, hook, redactor, secret scan) working on this machine.
# It builds in its own folder (build-run/, without tests and benchmarks), so
# that it and scripts/test.sh never reconfigure each other's build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/deps.sh"
KEST_BUILD="${KEST_BUILD:-$(cd "$here/.." && pwd)/build-run}"
. "$here/env.sh"
kest_configure -DKEST_BUILD_TESTS=OFF -DKEST_BUILD_BENCH=OFF
cmake --build "$KEST_BUILD" --target kest >&2
if [ $# -eq 0 ]; then set -- self-test; fi
exec "$KEST_BUILD/kest" "$@"
