"""orrery_wire.py -- JSON framing, reading and writing of the Orrery remote-control protocol.

The protocol carries JSON objects back to back, with no delimiter and no length prefix; a message may
be split anywhere across reads and a read may hold several messages.

What this module writes is what the client's own JSON reader takes: compact text, members in ascending
byte order of their names, strings with only backslash and double quote escaped (every other byte raw,
never a \\u escape), integers as plain digits within the signed 64-bit range, doubles always with a
"." or an "e" (so they stay doubles), and no NaN or infinity (written as null).

What it reads is what the client's writer produces, and a little more: standard JSON, numbers with
leading zeros or a bare trailing ".", the non-finite forms "nan", "-nan", "inf" and "-inf" that a C++
stream writes for such doubles, and \\u escapes. Strings are bytes on the wire; they become Python
text with the bytes that are not UTF-8 kept as surrogate escapes, so they go back out unchanged.

Standard library only.
"""

import math
import re
import sys

MAX_DEPTH = 512
# Reading, writing and walking a value recurse about twice per level: make room for the deepest one.
sys.setrecursionlimit(max(sys.getrecursionlimit(), 4 * MAX_DEPTH + 1000))
INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1
_WHITESPACE = b" \t\n\v\f\r"


class WireError(ValueError):
    """Text on the connection that is not a stream of JSON objects."""


class Raw:
    """JSON text written verbatim, for replies that echo a request's bytes or are broken on purpose."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")

    def __eq__(self, other):
        return isinstance(other, Raw) and other.text == self.text

    def __hash__(self):
        return hash(self.text)

    def __repr__(self):
        return "Raw(%r)" % self.text


# ----------------------------------------------------------------------------------------------------
# Writing


def text_bytes(text):
    """The wire bytes of a Python string (surrogate escapes go back to the bytes they stand for)."""
    return text.encode("utf-8", "surrogateescape")


def encode(value):
    """The compact JSON text of a value (None, bool, int, float, str, list, tuple, dict, Raw)."""
    out = []
    _encode(value, out)
    return b"".join(out)


def _encode_string(text):
    data = text_bytes(text)
    if b"\\" in data:
        data = data.replace(b"\\", b"\\\\")
    if b'"' in data:
        data = data.replace(b'"', b'\\"')
    return b'"' + data + b'"'


def _encode(value, out):
    if value is None:
        out.append(b"null")
    elif value is True:
        out.append(b"true")
    elif value is False:
        out.append(b"false")
    elif isinstance(value, int):
        if not INT64_MIN <= value <= INT64_MAX:
            raise ValueError("integer %d does not fit in 64 bits" % value)
        out.append(b"%d" % value)
    elif isinstance(value, float):
        # repr is the shortest text that reads back to the same double and always holds "." or "e".
        out.append(repr(value).encode("ascii") if math.isfinite(value) else b"null")
    elif isinstance(value, str):
        out.append(_encode_string(value))
    elif isinstance(value, Raw):
        out.append(value.text)
    elif isinstance(value, (list, tuple)):
        out.append(b"[")
        for index, element in enumerate(value):
            if index:
                out.append(b",")
            _encode(element, out)
        out.append(b"]")
    elif isinstance(value, dict):
        out.append(b"{")
        members = sorted((text_bytes(name), member) for name, member in value.items())
        for index, (name, member) in enumerate(members):
            if index:
                out.append(b",")
            out.append(_encode_string(name.decode("utf-8", "surrogateescape")))
            out.append(b":")
            _encode(member, out)
        out.append(b"}")
    else:
        raise TypeError("no JSON form for %s" % type(value).__name__)


# ----------------------------------------------------------------------------------------------------
# Framing

_STRUCTURE = re.compile(rb'[{}\[\]"]')
_STRING_STOP = re.compile(rb'["\\]')


class Framer:
    """Cuts a byte stream into complete top-level objects, whatever the sizes of the pieces fed.

    Only the structure is followed here (strings, escapes, nesting); each complete message is then
    read by `parse`. Raises WireError for a character other than white space between objects, for
    nesting deeper than `max_depth` and for a message longer than `max_message` bytes; the stream
    cannot be resynchronised after that.
    """

    def __init__(self, max_message=64 << 20, max_depth=MAX_DEPTH):
        self.max_message = max_message
        self.max_depth = max_depth
        self._buffer = bytearray()
        self._pos = 0  # next byte to look at
        self._start = -1  # offset of the open message's '{', or -1 between messages
        self._open = bytearray()  # the closers of the open containers, innermost last
        self._in_string = False
        self._escape = False

    @property
    def idle(self):
        """True between messages (nothing of a message received yet)."""
        return self._start < 0 and not self._buffer

    def feed(self, data):
        """Takes the next bytes; returns the list of messages (bytes) completed by them.

        On a fault the WireError carries, as `messages`, those completed before it.
        """
        messages = []
        try:
            self._scan(data, messages)
        except WireError as error:
            error.messages = messages
            raise
        return messages

    def _scan(self, data, messages):
        self._buffer += data
        buffer = self._buffer
        end = len(buffer)
        pos = self._pos
        while pos < end:
            if self._start < 0:
                while pos < end and buffer[pos] in _WHITESPACE:
                    pos += 1
                if pos == end:
                    break
                if buffer[pos] != 0x7B:
                    raise WireError("Unexpected %r outside an object" % bytes(buffer[pos : pos + 1]))
                self._start, pos = pos, pos + 1
                self._open[:] = b"}"
                continue
            if self._escape:
                self._escape, pos = False, pos + 1
                continue
            if self._in_string:
                found = _STRING_STOP.search(buffer, pos)
                if found is None:
                    pos = end
                    break
                pos = found.end()
                if found.group() == b"\\":
                    self._escape = True
                else:
                    self._in_string = False
                continue
            found = _STRUCTURE.search(buffer, pos)
            if found is None:
                pos = end
                break
            pos = found.end()
            char = found.group()
            if char == b'"':
                self._in_string = True
            elif char in b"{[":
                if len(self._open) >= self.max_depth:
                    raise WireError("Nesting deeper than %d levels" % self.max_depth)
                self._open.append(0x7D if char == b"{" else 0x5D)
            elif char[0] != self._open[-1]:
                raise WireError("Unexpected %r, expected %r" % (char, bytes(self._open[-1:])))
            else:
                self._open.pop()
                if not self._open:
                    messages.append(bytes(buffer[self._start : pos]))
                    self._start = -1
        if self._start >= 0 and end - self._start > self.max_message:
            raise WireError("Message longer than %d bytes" % self.max_message)
        # Drop what is consumed: everything before the open message, or everything.
        keep = self._start if self._start >= 0 else pos
        if keep:
            del buffer[:keep]
            if self._start >= 0:
                self._start = 0
            pos -= keep
        self._pos = pos


# ----------------------------------------------------------------------------------------------------
# Reading

_SPACE = re.compile(rb"[ \t\n\v\f\r]*")
_STRING = re.compile(rb'"([^"\\]*(?:\\.[^"\\]*)*)"', re.S)
_NUMBER = re.compile(rb"-?[0-9]+(\.[0-9]*)?([eE][+-]?[0-9]+)?")
_NON_FINITE = re.compile(rb"-?(nan|inf)")
_ESCAPE = re.compile(rb"\\(u[0-9a-fA-F]{4}|[\"\\/bfnrt])")
_SIMPLE_ESCAPES = {
    b'"': '"',
    b"\\": "\\",
    b"/": "/",
    b"b": "\b",
    b"f": "\f",
    b"n": "\n",
    b"r": "\r",
    b"t": "\t",
}


def parse(message, max_depth=MAX_DEPTH):
    """Reads one complete JSON object.

    Returns (value, raw): the object as a dict and, for each of its own members, the exact bytes of
    the member's value (so that a reply can echo a request's "id" unchanged).
    """
    parser = _Parser(message, max_depth)
    pos = parser.space(0)
    if pos >= len(message) or message[pos] != 0x7B:
        raise WireError("Expected an object at offset %d" % pos)
    raw = {}
    value, pos = parser.object(pos, 1, raw)
    pos = parser.space(pos)
    if pos != len(message):
        raise WireError("Unexpected %r after the object" % message[pos : pos + 1])
    return value, raw


def parse_value(text):
    """Reads one JSON value of any kind from bytes or text (for tests and the control channel)."""
    data = text if isinstance(text, bytes) else text_bytes(text)
    parser = _Parser(data, MAX_DEPTH)
    value, pos = parser.value(parser.space(0), 1)
    if parser.space(pos) != len(data):
        raise WireError("Unexpected text after the value")
    return value


class _Parser:
    def __init__(self, data, max_depth):
        self.data = data
        self.max_depth = max_depth

    def space(self, pos):
        return _SPACE.match(self.data, pos).end()

    def fail(self, pos, what):
        raise WireError("Unexpected %r in %s at offset %d" % (self.data[pos : pos + 1], what, pos))

    def value(self, pos, depth):
        data = self.data
        if pos >= len(data):
            self.fail(pos, "value")
        char = data[pos]
        if char == 0x22:  # '"'
            return self.string(pos)
        if char == 0x7B:
            return self.object(pos, depth + 1, None)
        if char == 0x5B:
            return self.array(pos, depth + 1)
        for word, result in ((b"true", True), (b"false", False), (b"null", None)):
            if data.startswith(word, pos):
                return result, pos + len(word)
        found = _NON_FINITE.match(data, pos)
        if found:
            return float(found.group().decode("ascii")), found.end()
        found = _NUMBER.match(data, pos)
        if found is None:
            self.fail(pos, "value")
        text = found.group()
        if found.group(1) is not None or found.group(2) is not None:
            if text.endswith(b"."):
                text += b"0"
            return float(text), found.end()
        return int(text), found.end()

    def string(self, pos):
        found = _STRING.match(self.data, pos)
        if found is None:
            raise WireError("Unterminated string at offset %d" % pos)
        return unescape(found.group(1)), found.end()

    def open(self, pos, depth, closer):
        """Past the opening bracket: (True, pos) for an empty container, else (False, pos)."""
        if depth > self.max_depth:
            raise WireError("Nesting deeper than %d levels" % self.max_depth)
        pos = self.space(pos + 1)
        if pos < len(self.data) and self.data[pos] == closer:
            return True, pos + 1
        return False, pos

    def next(self, pos, closer, context):
        """After an element: (True, pos) past the closing bracket, or (False, pos) past a comma."""
        pos = self.space(pos)
        if pos < len(self.data) and self.data[pos] == 0x2C:
            return False, self.space(pos + 1)
        if pos < len(self.data) and self.data[pos] == closer:
            return True, pos + 1
        self.fail(pos, context)

    def array(self, pos, depth):
        result = []
        done, pos = self.open(pos, depth, 0x5D)
        while not done:
            element, pos = self.value(pos, depth)
            result.append(element)
            done, pos = self.next(pos, 0x5D, "array")
        return result, pos

    def object(self, pos, depth, raw):
        data = self.data
        result = {}
        done, pos = self.open(pos, depth, 0x7D)
        while not done:
            if pos >= len(data) or data[pos] != 0x22:
                self.fail(pos, "object")
            name, pos = self.string(pos)
            pos = self.space(pos)
            if pos >= len(data) or data[pos] != 0x3A:
                self.fail(pos, "object")
            start = self.space(pos + 1)
            result[name], pos = self.value(start, depth)
            if raw is not None:
                raw[name] = data[start:pos]
            done, pos = self.next(pos, 0x7D, "object")
        return result, pos


def unescape(data):
    """The text of a string's bytes between its quotes."""
    if b"\\" not in data:
        return data.decode("utf-8", "surrogateescape")
    # Walk piece by piece; a \u escape gives a code point, surrogate pairs are joined.
    pieces = []
    pos = 0
    length = len(data)
    while pos < length:
        backslash = data.find(b"\\", pos)
        if backslash < 0:
            pieces.append(data[pos:].decode("utf-8", "surrogateescape"))
            break
        pieces.append(data[pos:backslash].decode("utf-8", "surrogateescape"))
        found = _ESCAPE.match(data, backslash)
        if found is None:
            raise WireError("Invalid escape %r in a string" % data[backslash : backslash + 2])
        code = found.group(1)
        pos = found.end()
        if len(code) == 1:
            pieces.append(_SIMPLE_ESCAPES[code])
            continue
        point = int(code[1:], 16)
        if 0xD800 <= point < 0xDC00:
            low = _ESCAPE.match(data, pos)
            if low and len(low.group(1)) == 5 and 0xDC00 <= int(low.group(1)[1:], 16) < 0xE000:
                point = 0x10000 + ((point - 0xD800) << 10) + (int(low.group(1)[1:], 16) - 0xDC00)
                pos = low.end()
            else:
                raise WireError("Unpaired surrogate in a \\u escape")
        elif 0xDC00 <= point < 0xE000:
            raise WireError("Unpaired surrogate in a \\u escape")
        pieces.append(chr(point))
    return "".join(pieces)
