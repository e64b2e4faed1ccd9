"""The host's objects: the application, its measurements, their configurations and stacks, by key.

Standard library only.
"""

import itertools
import math

from .catalogue import UINT64, HostError
from .elements import ELEMENT_TYPES, create_segment, fill_pattern


def unique_name(base, taken):
    if base not in taken:
        return base
    for n in itertools.count(2):
        name = "%s (%d)" % (base, n)
        if name not in taken:
            return name


def get_path(tree, path):
    node = tree
    if path == "":
        return node
    for part in path.split("/"):
        if not isinstance(node, dict) or part not in node:
            raise HostError("Unknown parameter '%s'" % path)
        node = node[part]
    return node


def set_path(tree, path, value):
    if path == "":
        raise HostError("Cannot set the parameter at the empty path")
    parts = path.split("/")
    node = tree
    for depth, part in enumerate(parts[:-1]):
        child = node.setdefault(part, {})
        if not isinstance(child, dict):
            raise HostError("Parameter '%s' is not an object" % "/".join(parts[: depth + 1]))
        node = child
    node[parts[-1]] = value


def merge(tree, update):
    """Members of `update` replace those of `tree`; objects in both are merged member by member."""
    for name, value in update.items():
        if isinstance(value, dict) and isinstance(tree.get(name), dict):
            merge(tree[name], value)
        else:
            tree[name] = value


class HostObject:
    interface = None

    def __init__(self, model):
        self.model = model
        self.key = model.register(self)
        self.refs = 0  # object results received by all connections and not yet deleted
        self.attached = True  # reachable from the application

    def children(self):
        return []

    def detach(self):
        self.attached = False
        for child in self.children():
            child.detach()
        self.model.collect(self)


class Stack(HostObject):
    interface = "Stack"
    AXIS_LABELS = ("x", "y", "z", "t", "c")

    def __init__(self, model, name, type_code, sizes):
        super().__init__(model)
        self.name = name
        self.description = ""
        self.type = ELEMENT_TYPES[type_code]
        self.sizes = list(sizes)
        self.labels = [self.AXIS_LABELS[d] if d < 5 else "d%d" % d for d in range(len(sizes))]
        self.lengths = [s * 2e-8 for s in sizes]  # 20 nm pixels, in metres
        self.offsets = [0.0] * len(sizes)
        self.private = None  # the data while not shared; None while they are still the pattern
        self.segment = None
        self.extra_segments = []  # segments made for fault rules, removed with the real one

    @property
    def number_of_elements(self):
        return math.prod(self.sizes)

    @property
    def nbytes(self):
        return self.number_of_elements * self.type.size

    def axis(self, dimension):
        if not 0 <= dimension < len(self.sizes):
            raise HostError("Invalid axis specified!")
        return dimension

    def check_data_size(self):
        limit = self.model.host.max_stack_bytes
        if self.nbytes > limit:
            raise HostError("Stack of %d bytes exceeds the limit of %d bytes" % (self.nbytes, limit))

    def buffer(self):
        """The stack's data as a writable buffer (the segment's mapping while it is shared)."""
        if self.segment is not None:
            return self.segment.map if self.segment.map is not None else bytearray()
        if self.private is None:
            self.check_data_size()
            self.private = bytearray(self.type.pattern(0, self.number_of_elements))
        return self.private

    def share(self):
        if self.segment is None:
            self.check_data_size()
            segment = create_segment(self.nbytes)
            try:
                if segment.map is not None and self.private is not None:
                    segment.map[:] = self.private
                elif segment.map is not None:
                    fill_pattern(segment, self.type, self.number_of_elements)
            except BaseException:
                segment.unlink()
                raise
            self.segment, self.private = segment, None
            self.model.host.stats["segments_created"] += 1
        return self.segment.name

    def unshare(self):
        if self.segment is not None:
            if self.segment.map is not None:
                self.private = bytearray(self.segment.map)
            self.segment.unlink()
            self.segment = None
            self.model.host.stats["segments_removed"] += 1
        for extra in self.extra_segments:
            extra.unlink()
        self.extra_segments = []

    def meta_data(self):
        sizes = self.sizes + [1] * (5 - len(self.sizes))
        pixels = {
            "ID": "Pixels:0",
            "DimensionOrder": "XYZTC",
            "Type": self.type.ome,
            "SizeX": sizes[0],
            "SizeY": sizes[1],
            "SizeZ": sizes[2],
            "SizeT": sizes[3],
            "SizeC": sizes[4],
            "": {"ome:MetadataOnly": {}},
        }
        for axis, letter in enumerate("XYZ"):
            if axis < len(self.sizes) and self.sizes[axis] and self.lengths[axis] > 0:
                pixels["PhysicalSize" + letter] = self.lengths[axis] / self.sizes[axis] * 1e6
                pixels["PhysicalSize%sUnit" % letter] = "\u00b5m"
        return {
            "ID": "Image:0",
            "Name": self.name,
            "": {"ome:Description": self.description, "ome:Pixels": pixels},
        }


class Configuration(HostObject):
    interface = "Configuration"

    def __init__(self, model, measurement, name):
        super().__init__(model)
        self.measurement = measurement
        self.name = name
        self.parameters = {"Scan": {"PixelSize": 2e-08, "DwellTime": 1e-05, "Lines": 1}, "Channels": 1}
        self.stacks = []

    def children(self):
        return list(self.stacks)


def pick(items, which, what):
    if isinstance(which, int):
        if not 0 <= which < len(items):
            raise HostError("Invalid %s index %d" % (what, which))
        return items[which]
    for item in items:
        if item.name == which:
            return item
    raise HostError("No %s named '%s'" % (what, which))


class Measurement(HostObject):
    interface = "Measurement"

    def __init__(self, model, name):
        super().__init__(model)
        self.name = name
        self.parameters = {"Acquisition": {"Averages": 1, "Frames": 1, "Mode": "xyz"}, "Comment": ""}
        self.configurations = []
        self.active = None
        self.created = []  # stacks made with create_stack
        self.state = "idle"  # idle, running, paused
        self.time_left = 0.0  # seconds until the end, while running or paused
        self.started = 0.0  # event-loop time of the last start or resume
        self.timer = None
        self.saved = []  # (path, compression) of every save_as
        self.path = None  # the path it was opened from
        self.updates = 0

    def children(self):
        return self.configurations + self.created

    @property
    def stacks(self):
        return [s for c in self.configurations for s in c.stacks] + self.created

    def add_configuration(self, name, stacks=()):
        configuration = Configuration(
            self.model, self, unique_name(name, {c.name for c in self.configurations})
        )
        self.configurations.append(configuration)
        for stack_name, type_code, sizes in stacks:
            configuration.stacks.append(self.new_stack(stack_name, type_code, sizes))
        if self.active is None:
            self.active = configuration
        return configuration

    def new_stack(self, name, type_code, sizes):
        return Stack(self.model, unique_name(name, {s.name for s in self.stacks}), type_code, sizes)

    def own(self, configuration):
        if configuration not in self.configurations:
            raise HostError(
                "Configuration '%s' is not part of measurement '%s'" % (configuration.name, self.name)
            )
        return configuration

    def check_open(self):
        if not self.attached:
            raise HostError("Measurement '%s' is closed" % self.name)


class Application(HostObject):
    interface = "Orrery"

    def __init__(self, model):
        super().__init__(model)
        self.parameters = self.starting_parameters()
        self.device_drivers = {
            "Camera": {"Model": "SimCam 2048", "Serial": "SC-0001", "Version": "2.1"},
            "Laser": {"Model": "SimLaser 775", "Serial": "SL-0002", "Version": "1.4"},
            "Stage": {"Model": "SimStage XYZ", "Serial": "SS-0003", "Version": "3.0"},
        }
        self.measurements = []
        self.active = None

    def children(self):
        return list(self.measurements)

    @staticmethod
    def starting_parameters():
        return {
            "Hardware": {
                "Laser": {"On": False, "Power": 0.5, "Wavelength": 7.75e-07},
                "Stage": {"X": 0.0, "Y": 0.0, "Z": 0.0},
            },
            "User": {},
        }


class Model:
    """Objects by key, with their references; the application is key 0."""

    def __init__(self, host, key_base):
        self.host = host
        self.objects = {}
        self.next_key = 0
        self.app = Application(self)
        self.next_key = key_base % UINT64 or 1
        self.counter = 0  # for "Measurement N" names
        self.populate()

    def populate(self):
        """The measurement the host starts with, active."""
        first = self.new_measurement()
        first.add_configuration(
            "Overview", [("Overview Confocal", 4, [64, 48]), ("Overview Widefield", 1, [32, 24])]
        )
        first.add_configuration(
            "Detail", [("Detail STED", 64, [40, 30, 5]), ("Detail Phase", 0x40000040, [16, 8])]
        )
        self.app.active = first

    def reset(self):
        """Back to the starting measurement and parameters. Every measurement there was is closed;
        keys go on from where they were, so that a key an earlier client still holds never names a new
        object."""
        app = self.app
        closed, app.measurements, app.active = app.measurements, [], None
        for measurement in closed:
            measurement.detach()
        app.parameters = app.starting_parameters()
        self.counter = 0
        self.populate()

    def register(self, obj):
        key = self.next_key
        while key in self.objects:
            key = (key + 1) % UINT64 or 1
        self.next_key = (key + 1) % UINT64 or 1
        self.objects[key] = obj
        return key

    def new_measurement(self, name=None):
        if name is None:
            self.counter += 1
            name = "Measurement %d" % self.counter
        measurement = Measurement(self, unique_name(name, {m.name for m in self.app.measurements}))
        self.app.measurements.append(measurement)
        return measurement

    def resolve(self, key, interface):
        obj = self.objects.get(key)
        if obj is None:
            raise HostError("Unknown object key %d" % key)
        if obj.interface != interface:
            raise HostError(
                "Object key %d is not a%s %s" % (key, "n" if interface[0] in "AEIOU" else "", interface)
            )
        return obj

    def collect(self, obj):
        """Releases what nobody uses: a stack's segment at 0 references, a detached object's key."""
        if obj.refs:
            return
        if isinstance(obj, Stack):
            obj.unshare()
        if not obj.attached and obj.key:
            self.objects.pop(obj.key, None)


