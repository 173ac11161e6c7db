#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the test suite need
# and this machine lacks. A machine that has everything is not slowed: apt is
# only called when something is missing.
set -euo pipefail

need=()

# Packages checked by their installed state.
for pkg in g++ cmake ninja-build nlohmann-json3-dev libgtest-dev libgmock-dev \
           libbenchmark-dev git curl jq tar bsdutils python3 python3-yaml python3-venv python3-pip \
           ca-certificates strace; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    need+=("$pkg")
  fi
done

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

if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${need[*]}" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

if command -v rustup >/dev/null 2>&1 && ! cargo clippy --version >/dev/null 2>&1; then
  echo "installing: clippy (rustup component)" >&2
  rustup component add clippy >&2
fi
