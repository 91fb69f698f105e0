#!/bin/sh
# Packs an application folder into the update archive and writes the matching
# signed manifest beside it, ready to be served under the site's /download/.
#
#   make-release.sh [--trust KEYS] [--refuse-key KEY] [--development-key] APP_FOLDER OUT_DIR VERSION BASE_URL SIGNING_KEY PUBLISH_TOOL
#
# The archive holds the folder itself at its top level (Vorlia.app/...), with
# file modes and symbolic links kept; BASE_URL ends with "/download/". Its
# programs are stripped of debug information and symbols: they go, with each
# program's build id and a debug link to them, to
# OUT_DIR/../debug/Vorlia-VERSION-linux-ARCH/ (the folder's own paths, each
# with ".debug"), for the publisher to keep, beside the folder that is served,
# not in it.
#
# --trust KEYS: the public keys the released launchers trust, as
#   `vorlia-publish verify` takes them (keys or key files, separated by
#   commas). The signed manifest must verify with one of them, or nothing is
#   published: a release its launchers would ignore is a failed release. A
#   list that holds the development key is refused: launchers that trust it
#   accept whatever anyone signs.
# --refuse-key KEY: refuse to sign when SIGNING_KEY is the secret half of this
#   public key (base64).
# --development-key: sign with the development key, whose secret half is
#   public, and let --trust name it; without it that key is refused in both
#   places. Only the demo and tests say so.
#
# Everything is written under temporary names and moved into place only once
# checked, so a refused release leaves the folder's earlier files as they were.
set -eu
usage="usage: $0 [--trust KEYS] [--refuse-key KEY] [--development-key] APP_FOLDER OUT_DIR VERSION BASE_URL SIGNING_KEY PUBLISH_TOOL"
# The public half of tests/fixtures/DEV-ONLY-manifest-signing.key.
development_key="+N5IsPIxeFtng12+BHPAL9/DyobLz++9RzF21e72Mjc="
trust="" refuse="" allow_development=""
while [ $# -gt 0 ]; do
    case "$1" in
    --trust) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; trust=$2; shift 2 ;;
    --refuse-key) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; refuse=$2; shift 2 ;;
    --development-key) allow_development=1; shift ;;
    --) shift; break ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
    esac
done
[ $# -eq 6 ] || { echo "$usage" >&2; exit 2; }
app=$1 out=$2 version=$3 base=$4 key=$5 publish=$6

[ -x "$app/vorlia" ] && [ -f "$app/Info.json" ] || { echo "$app is not an application folder" >&2; exit 1; }
case "$base" in */download/) ;; *) echo "the base URL must end with /download/" >&2; exit 1;; esac
signer=$("$publish" public-key "$key") || exit 1
if { [ -n "$refuse" ] && [ "$signer" = "$refuse" ]; } ||
    { [ "$signer" = "$development_key" ] && [ -z "$allow_development" ]; }; then
    echo "$key is the development signing key, whose secret half is public: a production release" \
        "must be signed with the publisher's own key (-DVORLIA_RELEASE_SIGNING_KEY=...)" >&2
    exit 1
fi
# Each item of the list is a key or a key file (its first line that is not a comment).
if [ -n "$trust" ] && [ -z "$allow_development" ]; then
    old_ifs=$IFS
    IFS=,
    for item in $trust; do
        IFS=$old_ifs
        item=$(printf '%s' "$item" | tr -d ' \t')
        [ -f "$item" ] && item=$(grep -v '^#' "$item" | head -n 1 | tr -d ' \t\r')
        if [ "$item" = "$development_key" ]; then
            echo "the launchers this release is for would trust the development key ($development_key)," \
                "whose secret half is public: anyone could sign updates for them. Build them with the" \
                "publisher's own keys (-DVORLIA_MANIFEST_PUBLIC_KEY=...) and without VORLIA_DEVELOPMENT_BUILD" >&2
            exit 1
        fi
    done
    IFS=$old_ifs
fi

release="Vorlia-$version-linux-$(uname -m)"
name="$release.zip"
mkdir -p "$out"
app_name=$(basename "$app")
out_dir=$(cd "$out" && pwd)
debug_dir="$(dirname "$out_dir")/debug"
archive="$out_dir/$name.tmp" manifest="$out_dir/version.json.tmp" signature="$out_dir/version.json.sig.tmp"
stage=$(mktemp -d "$out_dir/.stage.XXXXXX")
trap 'rm -f "$archive" "$manifest" "$signature"; rm -rf "$stage"' EXIT
rm -f "$archive"

# The folder as shipped, its programs stripped. Links to the files where the
# file system allows, so that a large folder is not copied: a stripped program
# is a new file, and the originals stay as they were.
mkdir "$stage/app" "$stage/debug"
cp -al "$app" "$stage/app/$app_name" 2>/dev/null || { rm -rf "${stage:?}/app/$app_name"; cp -a "$app" "$stage/app/$app_name"; }
(cd "$stage/app" && find "$app_name" -type f) | while IFS= read -r file; do
    # ELF programs and libraries only: their first four bytes.
    [ "$(head -c 4 "$stage/app/$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    mkdir -p "$stage/debug/$(dirname "$file")"
    objcopy --only-keep-debug "$stage/app/$file" "$stage/debug/$file.debug"
    # The debug link names the file by its base name and its checksum;
    # debuggers look for it beside the program and under the build id.
    (cd "$stage/debug/$(dirname "$file")" &&
        objcopy --strip-all --add-gnu-debuglink="$(basename "$file").debug" "$stage/app/$file" "$stage/stripped")
    chmod --reference="$stage/app/$file" "$stage/stripped"
    touch -r "$stage/app/$file" "$stage/stripped"
    mv -f "$stage/stripped" "$stage/app/$file"
done

# -X leaves out extra time and owner fields; -y stores links as links. The
# build's mark on its own folders stays out: a player's folder registers itself
# in the desktop menu.
(cd "$stage/app" && zip -q -r -X -y "$archive" "$app_name" -x "$app_name/.build-tree")

"$publish" manifest --archive "$archive" --version "$version" --url "$base$name" \
    --base-url "$base" --out "$manifest"
if [ -n "$allow_development" ]; then
    # Asked for: the tool's warning that the development key signed says nothing new here.
    "$publish" sign "$key" "$manifest" --out "$signature" 2>"$stage/sign.err" || { cat "$stage/sign.err" >&2; exit 1; }
    grep -v '^warning: signed with the development key' "$stage/sign.err" >&2 || true
else
    "$publish" sign "$key" "$manifest" --out "$signature"
fi
if [ -n "$trust" ]; then
    "$publish" verify "$trust" "$manifest" "$signature" --base-url "$base" || {
        echo "the release does not verify with the keys its launchers trust ($trust); nothing published" >&2
        exit 1
    }
fi
mkdir -p "$debug_dir"
rm -rf "${debug_dir:?}/$release"
mv "$stage/debug" "$debug_dir/$release"
mv "$archive" "$out_dir/$name"
mv "$manifest" "$out_dir/version.json"
mv "$signature" "$out_dir/version.json.sig"
echo "$out_dir/$name"
