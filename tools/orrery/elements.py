"""Element types of remote stacks, their initial data, and the shared-memory segments that hold them.

Standard library only.
"""

import errno
import mmap
import os
import struct
import sys
import uuid
from array import array

from .catalogue import HostError

SHM_DIR = "/dev/shm"


class ElementType:
    """One element type of remote stacks: its code, its OME name and its layout (struct codes)."""

    def __init__(self, code, ome, struct_code, complex_=False):
        self.code, self.ome, self.struct_code, self.complex = code, ome, struct_code, complex_
        self.size = struct.calcsize(struct_code) * (2 if complex_ else 1)
        self.is_float = struct_code in "fd"

    def pattern(self, start, count):
        """The bytes of elements start .. start+count-1 of the initial data."""
        stop = start + count
        if self.complex:
            data = array(self.struct_code, bytes(count * self.size))
            data[0::2] = array(self.struct_code, range(start, stop))
            data[1::2] = array(self.struct_code, range(-start, -stop, -1))
        elif self.is_float:
            data = array(self.struct_code, range(start, stop))
        else:
            # Integers wrap to their width; the unsigned form has the same bytes as two's complement.
            period = 1 << (8 * self.size)
            data = array(self.struct_code.upper())
            index = start
            while index < stop:
                low = index % period
                n = min(stop - index, period - low)
                data.extend(range(low, low + n))
                index += n
        if sys.byteorder != "little":
            data.byteswap()
        return data.tobytes()

    def unpack(self, buffer, start, count):
        """Elements as numbers, a complex one as [real, imaginary]."""
        values = struct.unpack_from(
            "<%d%s" % (count * (2 if self.complex else 1), self.struct_code), buffer, start * self.size
        )
        if self.complex:
            return [[values[i], values[i + 1]] for i in range(0, len(values), 2)]
        return list(values)

    def pack(self, values):
        """The bytes of elements given as unpack gives them; integers wrap to the element's width."""
        flat = []
        for value in values:
            if self.complex:
                real, imag = value if isinstance(value, list) else (value, 0.0)
                flat += [float(real), float(imag)]
            elif self.is_float:
                flat.append(float(value))
            else:
                bits = 8 * self.size
                value = int(value) % (1 << bits)
                signed = self.struct_code.islower() and value >= 1 << (bits - 1)
                flat.append(value - (1 << bits) if signed else value)
        return struct.pack("<%d%s" % (len(flat), self.struct_code), *flat)


ELEMENT_TYPES = {
    t.code: t
    for t in (
        ElementType(1, "uint8", "B"),
        ElementType(2, "int8", "b"),
        ElementType(4, "uint16", "H"),
        ElementType(8, "int16", "h"),
        ElementType(16, "uint32", "I"),
        ElementType(32, "int32", "i"),
        ElementType(64, "float", "f"),
        ElementType(128, "double", "d"),
        ElementType(0x40000040, "complex", "f", complex_=True),
        ElementType(0x40000080, "double-complex", "d", complex_=True),
    )
}
assert array("I").itemsize == 4 and array("H").itemsize == 2


class Segment:
    """One POSIX shared-memory segment of exactly `size` bytes, created and owned by this program.
    Its pages are reserved unless `reserve` is false (a sparse segment, as a careless host leaves it)."""

    def __init__(self, size, name=None, reserve=True):
        self.name = name or str(uuid.uuid4())
        self.path = os.path.join(SHM_DIR, self.name)
        self.size = size
        self.map = None
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            if size and reserve:
                try:
                    # Reserve the pages now, so a full /dev/shm is an error here, not a SIGBUS later.
                    os.posix_fallocate(fd, 0, size)
                except OSError as error:
                    if error.errno not in (errno.EOPNOTSUPP, errno.EINVAL, errno.ENOSYS):
                        raise
            if size:
                os.ftruncate(fd, size)
                self.map = mmap.mmap(fd, size)
        except BaseException:
            os.close(fd)
            self.unlink()
            raise
        os.close(fd)

    def unlink(self):
        if self.map is not None:
            self.map.close()
            self.map = None
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass



def create_segment(size):
    try:
        return Segment(size)
    except OSError as error:
        raise HostError("Cannot create shared memory of %d bytes: %s" % (size, error.strerror))


def fill_pattern(segment, element_type, count, chunk=1 << 20):
    for start in range(0, count, chunk):
        n = min(chunk, count - start)
        offset = start * element_type.size
        segment.map[offset : offset + n * element_type.size] = element_type.pattern(start, n)
