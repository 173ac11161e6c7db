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
