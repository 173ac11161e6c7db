#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the test suite need
# and this machine lacks. A machine that has everything is not slowed: apt is
# only called when something is missing.
set -euo pipefail
. "$(dirname "$0")/env.sh"

need=(g++ cmake ninja-build nlohmann-json3-dev libgtest-dev libgmock-dev
      libbenchmark-dev git curl jq tar bsdutils python3 python3-yaml python3-venv python3-pip
      ca-certificates openssl strace zlib1g-dev)

# Programs that may come from elsewhere than Debian (nodesource, rustup): only
# their absence asks for Debian's package.
command -v npm >/dev/null 2>&1 || [ -x "$HOME/.cargo/bin/npm" ] || need+=(npm)
# The cargo checks lint with clippy: Debian's cargo has it as a package of its
# own, a rustup tool chain as a component (added below).
if [ -d "$HOME/.cargo/bin" ]; then PATH="$HOME/.cargo/bin:$PATH"; fi
if ! command -v cargo >/dev/null 2>&1; then
  need+=(cargo rustfmt rust-clippy)
elif ! command -v rustup >/dev/null 2>&1 && ! cargo clippy --version >/dev/null 2>&1; then
  need+=(rust-clippy)
fi

kest_apt_install "${need[@]}"

if command -v rustup >/dev/null 2>&1 && ! cargo clippy --version >/dev/null 2>&1; then
  echo "installing: clippy (rustup component)" >&2
  rustup component add clippy >&2
fi
