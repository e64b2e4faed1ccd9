#!/usr/bin/python3
"""orrery_sim.py -- starts the simulated acquisition host, the package orrery beside this file.

Run:   /usr/bin/python3 tools/orrery_sim.py [--port 12345] [--control-port 0] [--measurement-time 0.1]
                                             [--key-base 1] [--exit-with-stdin] (see --help)
Check: /usr/bin/python3 tools/orrery_sim.py --self-test
"""

import sys

from orrery.server import main

if __name__ == "__main__":
    sys.exit(main())
