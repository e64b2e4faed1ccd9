#!/usr/bin/env bash
# Checks that every plain function listed is exported unmangled by the library.
set -euo pipefail
library="$1"
names="$2"
exported=$(nm -D --defined-only "$library" | awk '{print $3}')
status=0
while read -r name; do
  [ -z "$name" ] && continue
  if ! grep -qx "$name" <<<"$exported"; then
    echo "not exported unmangled: $name"
    status=1
  fi
done < "$names"
exit $status
