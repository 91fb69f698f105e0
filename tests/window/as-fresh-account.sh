#!/bin/bash
# Runs a window test binary as a player on a fresh account of a minimal
# system: a home folder of its own holding only the Downloads folder, which
# its own user-dirs names, with an earlier download in it; the configuration,
# data, cache and state folders beside the home, so that what the toolkit and
# the engine rightly keep there (font and shader caches) is no change to the
# home; and the C.UTF-8 locale of many minimal systems and containers. All of
# it goes when the binary ends.
#
#   tests/window/as-fresh-account.sh BINARY [ARGS...]
set -u
account=$(mktemp -d "${TMPDIR:-/tmp}/vorlia-account.XXXXXX") || exit 1
trap 'rm -rf "$account"' EXIT
mkdir -p "$account/home/Downloads" "$account/config" "$account/data" "$account/cache" "$account/state"
# shellcheck disable=SC2016 # $HOME is for the reader of user-dirs.dirs
printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' >"$account/config/user-dirs.dirs"
printf 'the report the player saved last week\n' >"$account/home/Downloads/report.pdf"
unset LANGUAGE LC_ALL LC_MESSAGES LC_CTYPE
HOME="$account/home" XDG_CONFIG_HOME="$account/config" XDG_DATA_HOME="$account/data" \
    XDG_CACHE_HOME="$account/cache" XDG_STATE_HOME="$account/state" LANG=C.UTF-8 \
    VORLIA_TEST_FRESH_ACCOUNT=1 "$@"
