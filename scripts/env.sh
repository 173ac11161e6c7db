# Sourced by the build scripts: the tool chain's paths and the build folder.
if [ -d "$HOME/.cargo/bin" ]; then
  case ":$PATH:" in *":$HOME/.cargo/bin:"*) ;; *) PATH="$HOME/.cargo/bin:$PATH" ;; esac
  export PATH
fi
KEST_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KEST_BUILD="${KEST_BUILD:-$KEST_ROOT/build}"
kest_configure() {
  cmake -S "$KEST_ROOT" -B "$KEST_BUILD" -G Ninja "$@" >&2
}

# Installs the Debian packages among the arguments that are not installed;
# calls apt only when one is missing.
kest_apt_install() {
  local need=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      need+=("$pkg")
    fi
  done
  [ ${#need[@]} -gt 0 ] || return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "installing: ${need[*]}" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
}
