#!/usr/bin/env bash
# Fails when a program built on libjx.so reaches past the exported API: when
# it does not load libjx.so, when it holds a copy of the library's own code
# (a strong jx:: definition, as linking the library's objects would give),
# or when it names a jx:: symbol or a jx_ function that libjx.so does not
# export and the public headers do not define inline.
set -euo pipefail
program=${1:?usage: check-host-symbols.sh PROGRAM path/to/libjx.so}
lib=${2:?usage: check-host-symbols.sh PROGRAM path/to/libjx.so}
# The classes and functions of include/jx/, as check-exports.sh names them.
public=$(sed -n "s/^public='\(.*\)'\$/\1/p" "$(dirname "$0")/check-exports.sh")
[ -n "$public" ] || { echo "check-host-symbols: no public API pattern in check-exports.sh"; exit 1; }
ours='((vtable|typeinfo|typeinfo name|guard variable) for )?(jx::|jx_)'

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
readelf -d "$program" | grep -q "Shared library: \[$soname\]" || {
    echo "$program does not load $soname"
    exit 1
}
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt | sort -u)
# Type and name come from the full table where it is there, else the dynamic one.
table=$( (nm -C "$program" 2>/dev/null || true) | sed -E 's/^[0-9a-f]* *//')
[ -n "$table" ] || table=$(nm -DC "$program" | sed -E 's/^[0-9a-f]* *//')
ours_only=$(grep -E "^. $ours" <<<"$table" | sed -E 's/@.*//' | sort -u || true)
copies=$(grep -E '^[TtDdRrBb] ' <<<"$ours_only" | cut -c3- || true)
unknown=$(grep -E '^U ' <<<"$ours_only" | cut -c3- | comm -23 - <(echo "$exported") || true)
inline=$(grep -E '^[WwVv] ' <<<"$ours_only" | cut -c3- |
         grep -Ev "^((vtable|typeinfo|typeinfo name) for )?$public" || true)
status=0
report() {
    [ -z "$2" ] && return
    echo "$program $1:"
    echo "$2"
    status=1
}
report "holds copies of the library's code" "$copies"
report "references symbols that libjx.so does not export" "$unknown"
report "defines inline code of headers outside include/jx" "$inline"
used=$(grep -c '^U ' <<<"$ours_only" || true)
[ $status -eq 0 ] && echo "$program uses $used symbols of libjx.so, all of the exported API"
exit $status
