#!/usr/bin/env bash
# Fails when libjx.so exports anything but the public API: the classes and
# functions of include/jx/ (with their vtables and type information).
set -euo pipefail
lib=${1:?usage: check-exports.sh path/to/libjx.so}
public='jx::(Core|CoreConfig|MemoryProvider|Logger|GetErrorMsg|GetBuildTimeStamp|GetVersionNumber|GetMicroseconds|audio::(AudioPlayer|AudioPlayerConfig|Sound|Module))\b'
# Symbols every shared object defines for the linker.
linker='^(_init|_fini|_edata|_end|__bss_start)$'
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt |
      grep -Ev "$linker" |
      grep -Ev "^((vtable|typeinfo|typeinfo name) for )?$public" || true)
count=$(nm -D --defined-only "$lib" | wc -l)
if [ -n "$bad" ]; then
    echo "libjx.so exports symbols outside the public API:"
    echo "$bad"
    exit 1
fi
echo "libjx.so exports $count symbols, all of the public API"
