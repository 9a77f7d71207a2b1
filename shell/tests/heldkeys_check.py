#!/usr/bin/python3
"""Keys pressed while the left mouse button is held on a track row (see e2e_heldkeys.sh): Right,
Page Down, the 10 s view key, Delete and Up leave the marker, the view, the rows and the
selected section as they were; after the release Right moves the marker."""
import subprocess
import sys
import time

import pyatspi

from atspi_reader import click, fail, find_app, find_named, main_frame, walk, window_id, xdo

out = sys.argv[1]
app = find_app()
main = main_frame(app)
title = "two - Clipmere"


def marker_time():
    box = next((n for n in walk(main) if n.description == "Marker time"), None)
    if box is None:
        fail("no marker time box")
    return box.name


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


a = find_named(main, "Section A")
b = find_named(main, "Section B")
time.sleep(1)
xdo("windowfocus", "--sync", window_id(title))
click(b)  # B selected: Delete would remove it
before_marker, before_a, before_b = marker_time(), extents(a), extents(b)

x, y, w, h = before_a
xdo("mousemove", x + w + 60, y + h // 2)
time.sleep(0.2)
xdo("mousedown", 1)
time.sleep(0.3)
xdo("key", "--delay", 80, "Right", "Right", "Next", "2", "Delete", "Up")
time.sleep(0.4)
xdo("mouseup", 1)
time.sleep(0.5)
subprocess.run(["import", "-window", "root", f"{out}/held.png"], check=False)
problems = []
if marker_time() != before_marker:
    problems.append(f"the marker moved from {before_marker} to {marker_time()}")
if extents(a) != before_a:
    problems.append(f"the view or the rows moved: A at {before_a}, now {extents(a)}")
if not any(n.name == "Section B" for n in walk(main)):
    problems.append("Delete removed the selected section")
if problems:
    fail("keys acted while the button was held: " + "; ".join(problems))

xdo("key", "Right")
time.sleep(0.5)
if marker_time() == before_marker:
    fail(f"Right after the release left the marker at {before_marker}")
print("held keys ignored; released, Right moved the marker", before_marker, "->", marker_time())
