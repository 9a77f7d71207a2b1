#!/usr/bin/python3
"""Listens for focus and window events on the accessibility bus as a screen reader does, and
writes each one, with its time, to the file argv[1] (one line each). A program announces such
events only while someone listens, so a road that runs this beside it meets the program as a
screen reader's user does. With argv[2], it also watches every key as a reader does and takes
that many milliseconds over each (a busy reader): the program delivers a key only once the
reader has seen it. Runs until it is ended."""
import ctypes
import signal
import sys
import time

import pyatspi

# It goes with the check that started it, whichever way that ends.
ctypes.CDLL("libc.so.6").prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
log = open(sys.argv[1], "w", buffering=1)


def heard(event):
    try:
        source = f"{event.source.getRoleName()} {event.source.name!r}"
    except Exception:
        source = "(gone)"
    log.write(f"{time.time():.3f} {event.type} {event.detail1} {source}\n")


for kind in ("focus:", "window:activate", "window:deactivate", "window:create",
             "object:state-changed:focused", "object:state-changed:active"):
    pyatspi.Registry.registerEventListener(heard, kind)
if len(sys.argv) > 2:
    pause = float(sys.argv[2]) / 1000.0

    def key_seen(event):
        time.sleep(pause)
        log.write(f"{time.time():.3f} key {event.event_string} {event.type}\n")
        return False  # the key goes on to the program

    pyatspi.Registry.registerKeystrokeListener(
        key_seen, mask=pyatspi.allModifiers(),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=True)
signal.signal(signal.SIGTERM, lambda *_: pyatspi.Registry.stop())
log.write(f"{time.time():.3f} listening\n")
pyatspi.Registry.start()
