#!/usr/bin/env bash
# Every test: installs the dependencies, builds Release and the sanitizer configuration, and runs
# all tests of both (the Release run includes each benchmark once at a tiny size).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
segments() { ls /dev/shm 2>/dev/null | grep -E '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' | sort || true; }
before=$(segments)
status=0
for preset in release asan-ubsan; do
  echo "=== $preset"
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" || status=1
done
# No test may leave a shared-memory segment behind.
left=$(comm -13 <(echo "$before") <(segments))
if [ -n "$left" ]; then
  echo "Shared-memory segments left behind by the tests:"
  echo "$left"
  status=1
fi
exit $status
