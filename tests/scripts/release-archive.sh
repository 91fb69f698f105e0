#!/bin/bash
# The release archive made from the build's own application folder ships its
# program stripped: no debug sections and no symbol table, a build id, and a
# debug link to the debug information the release script keeps beside the
# download folder, whose build id is the program's. The token key's bytes
# stand together in neither, and the build's own program is left as it was.
#
#   tests/scripts/release-archive.sh BUILD_DIR
set -euo pipefail
BUILD=$(realpath "${1:-build}")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/common.sh
. "$ROOT/scripts/lib/common.sh"
work=$(mktemp -d)
at_exit rm -rf "$work"


program="$BUILD/Vorlia.app/vorlia"
before=$(sha256sum <"$program")
sh "$ROOT/packaging/make-release.sh" --development-key "$BUILD/Vorlia.app" "$work/site/download" 2 \
    https://vorlia.example/download/ "$ROOT/tests/fixtures/DEV-ONLY-manifest-signing.key" \
    "$BUILD/tools/vorlia-publish" >"$work/release.out" 2>&1 || die "the release failed: $(cat "$work/release.out")"
release="Vorlia-2-linux-$(uname -m)"
unzip -q "$work/site/download/$release.zip" -d "$work/unpacked"
shipped="$work/unpacked/Vorlia.app/vorlia"
debug="$work/site/debug/$release/Vorlia.app/vorlia.debug"

sections() { readelf -S --wide "$1" 2>/dev/null | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'; }
build_id() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: \([0-9a-f]*\)$/\1/p'; }

sections "$shipped" >"$work/shipped.sections"
grep -x '\.debug_.*\|\.symtab\|\.strtab' "$work/shipped.sections" &&
    failed "the shipped program keeps debug sections or its symbol table"
grep -qx '\.dynsym' "$work/shipped.sections" || failed "the shipped program lost its dynamic symbols"
[ "$(readelf -p .gnu_debuglink "$shipped" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')" = vorlia.debug ] ||
    failed "the shipped program's debug link does not name vorlia.debug"
id=$(build_id "$shipped")
[ -n "$id" ] || failed "the shipped program has no build id"
[ -f "$debug" ] || failed "no debug information kept at $debug: $(ls -R "$work/site")"
[ "$(build_id "$debug")" = "$id" ] || failed "the debug file's build id is not the program's ($id)"
if sections "$program" | grep -qx '\.debug_info'; then
    sections "$debug" | grep -qx '\.debug_info' || failed "the kept debug file holds no debug information"
fi
[ "$(sha256sum <"$program")" = "$before" ] || failed "the build's own program was changed"
[ -z "$(ls -A "$work/site/download" | grep -v "^$release.zip$\|^version.json$\|^version.json.sig$")" ] ||
    failed "the download folder holds more than the release: $(ls -A "$work/site/download")"

# The token key's 64 bytes, forwards or backwards, in neither file.
key=$(cache_value "$BUILD" VORLIA_TOKEN_KEY)
for file in "$shipped" "$debug"; do
    python3 - "$file" "$key" <<'PY' || failed "$file holds the token key whole"
import sys
data = open(sys.argv[1], "rb").read()
key = bytes.fromhex(sys.argv[2])
sys.exit(1 if key in data or key[::-1] in data else 0)
PY
done

checks_passed || exit 1
echo "release archive: the program stripped, its debug information kept apart under the same build id"
