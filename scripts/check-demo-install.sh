#!/usr/bin/env bash
# Runs scripts/demo.sh in a build directory of its own and installs what it
# built: cmake --install works after the demo as after a full build, and the
# installed jxplay runs without the library's path set.
set -euo pipefail
source=${1:?usage: check-demo-install.sh SOURCE_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/jx-demo-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "check-demo-install: $*" >&2; exit 1; }

JX_BUILD_DIR=$work/build "$source/scripts/demo.sh" --version >/dev/null || fail "scripts/demo.sh failed"
cmake --install "$work/build/plain" --prefix "$work/prefix" >/dev/null || fail "cmake --install failed after the demo"
env -u LD_LIBRARY_PATH "$work/prefix/bin/jxplay" --version >/dev/null || fail "the installed jxplay does not run"
echo "cmake --install works after scripts/demo.sh; the installed jxplay finds libjx.so by itself"
