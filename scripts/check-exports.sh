#!/usr/bin/env bash
# Fails when libjx.so exports anything but the public API: the classes and
# functions of include/jx/ (with their vtables and type information), and
# exactly the functions that the C interface include/jx/jx_c.h declares.
set -euo pipefail
lib=${1:?usage: check-exports.sh path/to/libjx.so}
header=$(cd "$(dirname "$0")/.." && pwd)/include/jx/jx_c.h
public='jx::(Core|CoreConfig|MemoryProvider|Logger|GetErrorMsg|GetBuildTimeStamp|GetVersionNumber|GetMicroseconds|audio::(AudioPlayer|AudioPlayerConfig|Sound|Module))\b'
# Symbols every shared object defines for the linker.
linker='^(_init|_fini|_edata|_end|__bss_start)$'
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
declared=$(grep -oE '\bjx_[a-z0-9_]+\(' "$header" | tr -d '(' | sort -u)
exported_c=$(grep -E '^jx_' <<<"$symbols" | sort -u || true)
bad=$(grep -Ev '^jx_' <<<"$symbols" | c++filt |
      grep -Ev "$linker" |
      grep -Ev "^((vtable|typeinfo|typeinfo name) for )?$public" || true)
undeclared=$(comm -13 <(echo "$declared") <(echo "$exported_c"))
missing=$(comm -23 <(echo "$declared") <(echo "$exported_c"))
count=$(wc -l <<<"$symbols")
status=0
if [ -n "$bad$undeclared" ]; then
    echo "libjx.so exports symbols outside the public API:"
    printf '%s\n' "$bad" "$undeclared" | sed '/^$/d'
    status=1
fi
if [ -n "$missing" ]; then
    echo "libjx.so lacks functions that jx_c.h declares:"
    echo "$missing"
    status=1
fi
[ $status -eq 0 ] && echo "libjx.so exports $count symbols, all of the public API ($(wc -l <<<"$declared") of them C functions)"
exit $status
