#!/usr/bin/env bash
# The main job, on the Release build: stack files written, appended and read back through the library,
# then a Python script that drives the (simulated) acquisition host and writes a host stack to a file.
set -euo pipefail
cd "$(dirname "$0")/.."
./build/release/examples/vorn_stack_files
echo
bash examples/velum_main_job.sh
