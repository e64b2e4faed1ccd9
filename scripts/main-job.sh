#!/usr/bin/env bash
# The main job: what the library does, end to end, on the Release build.
set -euo pipefail
cd "$(dirname "$0")/.."
./build/release/examples/vorn_demo
./build/release/examples/vorn_stack_files
