"""The simulated host's tests: the harness from tests/support, which also puts the host's package on
the path."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import orrery_harness  # noqa: E402,F401
