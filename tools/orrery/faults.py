"""Fault rules: what a matching request's reply becomes (late, lost, broken, reordered, split).

Standard library only.
"""

import base64
import itertools
import uuid

from . import wire
from .catalogue import is_int
from .elements import Segment, create_segment

ACTIONS = set(
    "delay no_reply close reset malformed raw oversized id_kind error result chunked coalesce"
    " call_before call_after segment_missing segment_slash segment_small segment_sparse".split()
)


ID_KINDS = {"double", "string", "null", "missing", "integer"}


class FaultRule:
    _ids = itertools.count(1)

    def __init__(self, spec):
        self.spec = dict(spec)
        self.action = spec.get("action", "delay")
        if self.action not in ACTIONS:
            raise ValueError("unknown fault action %r" % self.action)
        self.method = spec.get("method", "*")
        if self.action.startswith("segment_"):
            self.method = "Stack.share"
        self.conn = spec.get("conn")
        self.skip = int(spec.get("skip", 0))
        self.times = spec.get("times", 1)
        self.delay = float(spec.get("delay", 0.0))
        if self.action == "raw" and "text" not in spec and "base64" not in spec:
            raise ValueError("a raw fault needs text or base64")
        if self.action == "id_kind" and spec.get("kind", "double") not in ID_KINDS:
            raise ValueError("id kind must be one of %s" % ", ".join(sorted(ID_KINDS)))
        self.id = next(self._ids)
        self.applied = 0

    def matches(self, method, conn):
        if self.times is not None and self.applied >= self.times:
            return False
        if self.method not in ("*", method) or (self.conn is not None and self.conn != conn.id):
            return False
        if self.skip:
            self.skip -= 1
            return False
        return True

    def raw_text(self, id_text, default):
        """The rule's text (or the default), with "{id}" standing for the request's id."""
        if "base64" in self.spec:
            text = base64.b64decode(self.spec["base64"])
        elif "text" in self.spec:
            text = wire.text_bytes(self.spec["text"])
        else:
            text = default
        return text.replace(b"{id}", id_text)

    def describe(self):
        return dict(self.spec, id=self.id, applied=self.applied)



    def shape(self, reply):
        """The bytes written for a reply under this rule (None for none), and whether they still are
        the reply the client asked for (so an object result counts a reference)."""
        id_text = reply["id"].text
        action = self.action
        if action in ("no_reply", "close", "reset"):
            return None, False
        if action in ("malformed", "raw"):
            return self.raw_text(id_text, b'{"id":{id},"result":}'), False
        if action == "oversized":
            size = int(self.spec.get("size", 16 << 20))
            return b'{"id":' + id_text + b',"result":"' + b"x" * size + b'"}', False
        if action == "id_kind":
            return self.wrong_id(reply), False
        if action == "error":
            text = self.spec.get("text", "Simulated failure")
            broken = {"error": text, "id": reply["id"]}
            if self.spec.get("with_result"):
                broken["result"] = reply.get("result")
            # Only an empty error with a result still gives the client its object.
            return wire.encode(broken), text == "" and "result" in broken and "error" not in reply
        if action == "result":
            value = wire.Raw(self.spec["raw"]) if "raw" in self.spec else self.spec.get("value")
            return wire.encode({"id": reply["id"], "result": value}), False
        return wire.encode(reply), True

    def wrong_id(self, reply):
        kind = self.spec.get("kind", "double")
        original = wire.parse_value(reply["id"].text)
        body = {k: v for k, v in reply.items() if k != "id"}
        if kind == "missing":
            return wire.encode(body)
        if kind == "double":
            new_id = float(original) if is_int(original) else 0.5
        elif kind == "string":
            new_id = reply["id"].text.decode("utf-8", "surrogateescape")
        elif kind == "null":
            new_id = None
        elif "value" in self.spec:
            new_id = int(self.spec["value"])
        else:
            new_id = original + 1000 if is_int(original) else 1000
        body["id"] = new_id
        return wire.encode(body)

    def fake_share(self, stack):
        """The segment name Stack.share answers under a segment_* rule."""
        if self.action == "segment_missing":
            return self.spec.get("name", str(uuid.uuid4()))
        if self.action == "segment_slash":
            return self.spec.get("name", "orrery/" + str(uuid.uuid4()))
        if self.action == "segment_sparse":
            # The stack's size with no page reserved: on a full /dev/shm the first write through a
            # mapping raises SIGBUS in the writer. It goes with the stack's segment.
            segment = Segment(stack.nbytes, reserve=False)
            stack.extra_segments.append(segment)
            return segment.name
        # A real segment, one element (or "shortfall" bytes) smaller than the stack; it goes with the
        # stack's segment.
        shortfall = int(self.spec.get("shortfall", stack.type.size))
        segment = create_segment(max(0, stack.nbytes - shortfall))
        stack.extra_segments.append(segment)
        return segment.name
