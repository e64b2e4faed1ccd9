#!/usr/bin/env bash
# Every test: installs the dependencies, builds Release and the sanitizer configuration, and runs
# all tests of both (the Release run includes each benchmark once at a tiny size).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
status=0
for preset in release asan-ubsan; do
  echo "=== $preset"
  bash scripts/build.sh "$preset"
  ctest --preset "$preset" || status=1
done
exit $status
