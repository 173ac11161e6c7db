#!/usr/bin/env bash
# Installs the local npm registry that the publish tests run against
# (verdaccio, from the npm registry) into a cache folder outside the
# repository, when it is missing or of another version. The tests find it at
# $KEST_TEST_CACHE/verdaccio (default: ~/.cache/kest-test/verdaccio).
set -euo pipefail

version=6.8.0  # the last 6.x that runs on Node.js 20, which the machines have
cache="${KEST_TEST_CACHE:-$HOME/.cache/kest-test}"
dir="$cache/verdaccio"

if [ -x "$dir/node_modules/.bin/verdaccio" ] && [ "$(cat "$dir/.version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi

echo "installing verdaccio $version into $dir" >&2
mkdir -p "$cache"
# Installed beside the final folder and moved in whole, so an interrupted
# install never looks complete.
tmp=$(mktemp -d "$cache/verdaccio.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
npm install --prefix "$tmp" --omit=dev --no-audit --no-fund --no-package-lock --loglevel=error \
  "verdaccio@$version" >&2
echo "$version" > "$tmp/.version"
rm -rf "$dir"
mv "$tmp" "$dir"
trap - EXIT
