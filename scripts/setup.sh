#!/usr/bin/env bash
# New machine: installs the dependencies, builds the Release configuration and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
bash scripts/main-job.sh
