#!/usr/bin/env bash
# The Python module's main job on the Release build: starts the simulated host on port 12345, runs
# examples/velum_main_job.py against it, and stops the host again.
set -euo pipefail
cd "$(dirname "$0")/.."
python=/usr/bin/python3
exec 3< <(tail -f /dev/null)  # the host lives while this pipe is open (--exit-with-stdin)
"$python" tools/orrery_sim.py --port 12345 --exit-with-stdin <&3 >/dev/null &
host=$!
trap 'exec 3<&-; kill "$host" 2>/dev/null || true; wait "$host" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 4<>/dev/tcp/127.0.0.1/12345) 2>/dev/null && break
  sleep 0.05
done
PYTHONPATH=build/release/python "$python" examples/velum_main_job.py "$@"
