"""orrery -- a stand-in for the acquisition host Orrery, serving the remote-control protocol.

Run:   /usr/bin/python3 tools/orrery_sim.py [--port 12345] [--control-port 0] [--measurement-time 0.1]
                                             [--key-base 1] [--exit-with-stdin] (see --help)
Check: /usr/bin/python3 tools/orrery_sim.py --self-test
Tests: tests/support/orrery_harness.py runs it as a child on ephemeral ports and speaks the protocol
       byte for byte. --exit-with-stdin ends it with its parent's pipe.

Modules: wire (JSON framing, reading and writing), catalogue (the operations and their argument kinds),
elements (element types, data pattern, shared-memory segments), model (the objects by key), faults
(fault rules), host (connections and operations), control (the control channel), server (command line,
listeners, self-test).

It listens on 127.0.0.1 and ::1 (TCP_NODELAY, any number of connections), answers every operation
listed in orrery_operations.json beside this file, and prints one line once it listens:

    orrery_sim listening port=<port> control_port=<port> pid=<pid>

Object model. The application is key 0. It holds measurements, a measurement holds configurations
(one of them active), a configuration holds stacks; a measurement's stacks are those of its
configurations in order, followed by the stacks made with create_stack. Every object has one key for
its whole life; keys are handed out from --key-base on (from 2^63 on they are written as negative
integers). Each object result counts one reference for the connection that received it, each
"<Interface>.delete" releases one; a connection's references go when it closes. An object no longer
in the model (a closed measurement, a removed configuration) is forgotten when its references reach 0.
Parameter paths name nested members separated by "/"; the empty path is the whole tree.

Measurements. start sends {"method":"call","params":<slot>} to every begin slot of every connection,
and after --measurement-time seconds to every end slot; pause keeps the time left, start resumes it;
stop ends a running or paused measurement at once. Slots are kept per connection
(connect_begin/connect_end add, disconnect_* and "erase" remove).

Stacks. Stack.share moves the stack's data into a POSIX shared-memory segment /dev/shm/<uuid>
(mode 0600, exactly number of elements x element size bytes) and answers the same name until the
stack's references reach 0; then the data go back into the process and the segment is removed.
Segments are also removed when the program ends (SIGINT, SIGTERM, shutdown). Data start as the
pattern: element i holds i, wrapped to the width of an integer type (two's complement), converted for
a float type, and i - i*j for a complex type.

Control channel (127.0.0.1, one JSON object per line each way; replies carry "ok"):
  {"cmd":"ping"}  {"cmd":"stats"}  {"cmd":"model"}  {"cmd":"connections"}  {"cmd":"shutdown"}
  {"cmd":"log"[,"conn":id][,"clear":true]}: the last messages in and out (and faults seen), as text
      and base64, per connection
  {"cmd":"push","text"|"base64":...[,"conn":id]}: raw bytes to one or all connections
  {"cmd":"fire","event":"begin"|"end"[,"conn":id]}: call the begin or end slots
  {"cmd":"disconnect"[,"conn":id][,"reset":true]}: close one or all connections (after what is queued)
  {"cmd":"read_elements","key":k[,"start":0][,"count":n]}: a stack's elements ([re, im] when complex;
      keys here are unsigned)
  {"cmd":"write_elements","key":k,"start":0,"values":[...]}
  {"cmd":"set","measurement_time":s|"version":text|"next_key":n}
  {"cmd":"reset"}: back to the starting state: the starting measurement (every other one closed, none
      running, no end call sent), no fault rules, an empty log, the command line's measurement time
      and version; connections, their slots and references stay, keys go on
  {"cmd":"fault", ...rule...} -> {"rule":id};  {"cmd":"faults"};  {"cmd":"clear_faults"}
A fault rule applies to the requests it matches: "method" (a wire method, default any), "conn",
"skip" (matches to let pass first, default 0), "times" (default 1, null for always), "delay" (seconds
before the reply is written, 0.1 for the action delay; later replies overtake it), and "action":
  delay | no_reply | close | reset | malformed [text] | raw text|base64 | oversized [size] |
  id_kind kind=double|string|null|missing|integer [value] | error [text] [with_result] |
  result value|raw | chunked [chunk=1] [gap=0.002] | coalesce [hold=0.5] |
  call_before slots=begin|end|[ids] | call_after slots=... |
  segment_missing [name] | segment_slash [name] | segment_small [shortfall] |
  segment_sparse (the stack's size, no page reserved)   (Stack.share only)
In raw and malformed texts "{id}" stands for the request's id.

Standard library only.
"""
