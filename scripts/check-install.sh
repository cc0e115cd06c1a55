#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what is there, and builds
# the examples against it twice: with jx's CMake package and with pkg-config.
# Then runs the pull host, the SDL2 host (where SDL2 is there, on its disk
# driver) and the installed jxplay, which need no sound card.
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR SOURCE_DIR}
source=${2:?usage: check-install.sh BUILD_DIR SOURCE_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/jx-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && ls -d lib* | head -n 1)
fail() { echo "check-install: $*" >&2; exit 1; }
for f in include/jx/jx.h include/jx/audioplayer.h bin/jxplay \
         share/jx/demo/jx-demo.mod share/jx/demo/jx-demo.it \
         "$libdir/pkgconfig/jx.pc" "$libdir/cmake/jx/jxConfig.cmake" "$libdir/cmake/jx/jxTargets.cmake"; do
    [ -e "$prefix/$f" ] || fail "$f was not installed"
done
soname=$(readelf -d "$prefix/$libdir/libjx.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = "libjx.so.2" ] || fail "libjx.so has the SONAME '$soname', not libjx.so.2"
[ -e "$prefix/$libdir/$soname" ] || fail "$soname was not installed"

cmake -S "$source/examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/with-cmake" >/dev/null
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" \
    cmake -S "$source/examples" -B "$work/with-pkgconfig" -G Ninja -DJX_WITH_PKGCONFIG=ON >/dev/null
cmake --build "$work/with-pkgconfig" >/dev/null

# The examples find the installed demo song by themselves.
for host in "$work/with-cmake/pull_host" "$work/with-pkgconfig/pull_host"; do
    rm -f "$work/out.wav"
    LD_LIBRARY_PATH="$prefix/$libdir" "$host" "$work/out.wav" 0.3 >/dev/null || fail "$host failed"
    [ "$(stat -c %s "$work/out.wav")" -gt 44 ] || fail "$host pulled nothing"
done
# The SDL2 host, where SDL2 is there, on SDL's disk driver.
for host in "$work/with-cmake/sdl_host" "$work/with-pkgconfig/sdl_host"; do
    [ -x "$host" ] || continue
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/sdl.raw" SDL_DISKAUDIODELAY=0 LD_LIBRARY_PATH="$prefix/$libdir" \
        "$host" >/dev/null 2>&1 || fail "$host failed"
    [ "$(stat -c %s "$work/sdl.raw")" -gt 0 ] || fail "$host wrote nothing"
done
"$prefix/bin/jxplay" --info "$prefix/share/jx/demo/jx-demo.it" >/dev/null || fail "the installed jxplay failed"
echo "installed into a temporary prefix; the examples build with the CMake package and with pkg-config"
