#!/bin/bash
# Lays out the game lane's page as a stand-in game folder, with the web
# software it is built on from the npm registry at the exact versions and
# integrity of package-lock.json (npm ci, install scripts off):
#
#   OUT/game/act_web_tiyan/   index.html, lane.js, lib/ (Phaser, reconnecting-websocket), assets/
#
# npm runs again only when the lock file has changed since the last install.
# Fails with the reason when npm cannot install: the lane never runs without its software.
#
#   tests/window/game/vendor.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: vendor.sh OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
command -v npm >/dev/null || { echo "vendor.sh: npm is not installed: the game lane needs it to install its software" >&2; exit 1; }

if ! cmp -s "$here/package-lock.json" "$out/installed-lock.json" || [ ! -d "$out/node_modules" ]; then
    rm -f "$out/installed-lock.json"
    cp "$here/package.json" "$here/package-lock.json" "$out/"
    if ! (cd "$out" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error); then
        echo "vendor.sh: npm ci failed in $out: the game lane's software (tests/window/game/package-lock.json) could not be installed" >&2
        exit 1
    fi
    cp "$here/package-lock.json" "$out/installed-lock.json"
fi

game="$out/game/act_web_tiyan"
rm -rf "$out/game"
mkdir -p "$game/lib"
cp "$here/page/index.html" "$here/page/lane.js" "$game/"
cp "$out/node_modules/phaser/dist/phaser.min.js" \
    "$out/node_modules/reconnecting-websocket/dist/reconnecting-websocket-iife.min.js" "$game/lib/"
node "$here/make-assets.mjs" "$game/assets"
echo "vendor.sh: game lane laid out in $out/game"
