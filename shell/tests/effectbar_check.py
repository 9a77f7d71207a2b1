#!/usr/bin/python3
"""The effect bar through AT-SPI and the mouse (see e2e_effectbar.sh); argv[1] is the folder."""
import os
import subprocess
import sys
import time

import pyatspi

from atspi_reader import find_app, find_named, press, showing, walk

out = sys.argv[1]


def fail(message):
    print("FAIL:", message)
    subprocess.run(["import", "-window", "root", os.path.join(out, "failure.png")], check=False)
    sys.exit(1)


def find(root, name, role=None, timeout=10.0, shown=True):
    return find_named(root, name, role, timeout, shown, on_fail=fail)


def centre(node, fx=0.5, fy=0.5):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return int(x + w * fx), int(y + h * fy)


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


app = find_app(fail)
main = find(app, "Clipmere", pyatspi.ROLE_FRAME, shown=False)
time.sleep(1.5)

bar = find(main, "Effect toolbar")
tabs = [n.name for n in walk(bar) if n.getRole() == pyatspi.ROLE_PAGE_TAB]
for caption in ("Size, Position, and Orientation", "Colour, Brightness, and Transparency", "Effects",
                "Editing", "Transitions", "Overlays", "Audio Effects"):
    if caption not in tabs:
        fail(f"tab {caption!r} missing (found {tabs})")
for name in ("Close effect toolbar", "Shapes sample pictures", "Pattern sample pictures",
             "Photo sample pictures"):
    find(bar, name)
nameless = [n.getRoleName() for n in walk(bar)
            if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_SCROLL_BAR,
                               pyatspi.ROLE_PAGE_TAB) and showing(n) and not n.name]
if nameless:
    fail(f"controls of the bar without a name: {nameless}")

# The command hides the bar and shows it again.
item = find(main, "Effect Toolbar", (pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_MENU_ITEM), shown=False)
press(item)
for _ in range(50):
    if not showing(bar):
        break
    time.sleep(0.1)
else:
    fail("Effect Toolbar did not hide the bar")
subprocess.run(["import", "-window", "root", os.path.join(out, "hidden.png")], check=False)
press(item)
bar = find(main, "Effect toolbar")

# Drag "Invert Colour" from its tab onto the picture section.
xdo("mousemove", *centre(find(bar, "Colour, Brightness, and Transparency", pyatspi.ROLE_PAGE_TAB)))
xdo("click", 1)
time.sleep(0.5)
tile = None
for n in walk(bar):
    if n.name == "Invert Colour" and showing(n) and n.getRole() != pyatspi.ROLE_LABEL:
        tile = n
        break
if tile is None:
    fail("no tile named 'Invert Colour'")
section = find(main, "Section P")
sx, sy = centre(tile, 0.5, 0.3)
tx, ty = centre(section, 0.6, 0.6)
xdo("mousemove", sx, sy)
time.sleep(0.2)
xdo("mousedown", 1)
time.sleep(0.2)
xdo("mousemove", sx + 4, sy + 6)
time.sleep(0.2)
xdo("mousemove", (sx + tx) // 2, (sy + ty) // 2)
time.sleep(0.2)
xdo("mousemove", tx, ty)
time.sleep(0.4)
subprocess.run(["import", "-window", "root", os.path.join(out, "dragging.png")], check=False)
xdo("mouseup", 1)
time.sleep(0.8)
subprocess.run(["import", "-window", "root", os.path.join(out, "dropped.png")], check=False)
xdo("key", "ctrl+s")
project = os.path.join(out, "bar.Clipmere")
for _ in range(50):
    with open(project, encoding="utf-8") as f:
        if 'Name="Invert Colour"' in f.read():
            break
    time.sleep(0.1)
else:
    fail("Save did not write the dropped effect")
print(f"read {len(tabs)} tabs; dragged Invert Colour onto the section")
