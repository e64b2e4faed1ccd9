#!/usr/bin/python3
"""velum_main_job.py -- the Python module's main job against a running host (the simulator will do).

Opens the host's active measurement, starts it and waits for its end with run(), reads a host stack as
a numpy array over the host's shared memory, writes the stack to a VBF file and reads the file back.

Run (with the module built): PYTHONPATH=build/release/python /usr/bin/python3 examples/velum_main_job.py [file.vbf]
"""
import os
import sys
import tempfile
import time

import numpy as np

import velum


def main(path):
    orrery = velum.Orrery()  # the host on localhost, service 12345
    print("connected to %s: %s" % (orrery.host(), orrery.version()))

    measurement = orrery.active_measurement()
    print("measurement %r with configurations %s" % (measurement.name(), measurement.configuration_names()))
    began = []

    def on_begin():
        began.append(time.monotonic())

    orrery.connect_begin(on_begin, 0)
    started = time.monotonic()
    orrery.run(measurement)
    print("ran the measurement: began after %.2f s, ended after %.2f s" % (
        began[0] - started if began else float("nan"), time.monotonic() - started))
    orrery.disconnect_begin(on_begin, 0)

    stack = measurement.active_configuration().stack(0)
    data = stack.data()
    print("host stack %r: type %d, sizes %s -> numpy %s %s, sum %s" % (stack.name(), stack.type(), stack.sizes(),
                                                                     data.dtype, data.shape, data.sum()))

    output = velum.File(path, velum.File.Write)
    output.set_description("written by velum_main_job.py")
    output.write(stack)
    output.close()
    print("wrote %s (%d bytes)" % (path, os.path.getsize(path)))

    reread = velum.File(path, velum.File.Read)
    copy = reread.read(0)
    same = np.array_equal(copy.data(), data)
    print("read back %d stack(s): %r, sizes %s, description %r, data %s" % (
        reread.number_of_stacks(), copy.name(), copy.sizes(), reread.description(), "equal" if same else "DIFFERENT"))
    reread.close()
    return 0 if same else 1


if __name__ == "__main__":
    if len(sys.argv) > 1:
        sys.exit(main(sys.argv[1]))
    with tempfile.TemporaryDirectory() as folder:
        sys.exit(main(os.path.join(folder, "main_job.vbf")))
