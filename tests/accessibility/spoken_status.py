#!/usr/bin/python3
"""Listens on AT-SPI as Orca 43 does for messages shown without the focus: an object of the
notification role that becomes showing ("object:state-changed:showing", detail 1) is spoken.
Prints "ready" once listening, then each such object as `role<TAB>name`, and exits 0 once every
expected name was told, 1 after the timeout.

usage: spoken_status.py SECONDS NAME...
"""
import sys
import time

import pyatspi
from gi.repository import GLib

deadline = time.monotonic() + float(sys.argv[1])
expected = sys.argv[2:]
told = []


def showing(event):
    if not event.detail1 or event.source is None:
        return
    role = event.source.getRoleName()
    print(f"{role}\t{event.source.name}", flush=True)
    if role == "notification":
        told.append(event.source.name)


def tick():
    if all(name in told for name in expected) or time.monotonic() > deadline:
        pyatspi.Registry.stop()
        return False
    return True


pyatspi.Registry.registerEventListener(showing, "object:state-changed:showing")
GLib.timeout_add(100, tick)
GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
pyatspi.Registry.start()
missing = [name for name in expected if name not in told]
if missing:
    print(f"FAIL: never told {missing!r}", file=sys.stderr)
    sys.exit(1)
