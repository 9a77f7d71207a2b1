#!/usr/bin/python3
"""The track header at each row height (see e2e_trackheader.sh). argv[1] is the road's folder.
For Small, Large and Normal rows in turn: a photograph of the screen, the header's geometry
(compact: 230 px wide, the buttons side by side; vertical: 89 px, solo above mute above a
vertical volume bar), every header control read with its name and role, Tab reaching them in
order and a key on the name opening the track settings. Then the vertical bar dragged with the
mouse and moved with its keys, each change one undo step; the volume left at the end is saved
and written to the folder's "volume" file for the fuse."""
import os
import subprocess
import sys
import time

import pyatspi

from atspi_reader import find_app, find_named, press, showing, until, walk

out = sys.argv[1]
pyatspi.setTimeout(700, 15000)
problems = []


def xdo(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True).stdout


def photograph(name):
    subprocess.run(["import", "-window", "root", os.path.join(out, name + ".png")], check=False)


def fail(message):
    print("FAIL:", message)
    for p in problems:
        print("  also:", p)
    photograph("failure")
    sys.exit(1)


def find(root, name, role=None, timeout=10.0, shown=True):
    return find_named(root, name, role, timeout, shown, on_fail=fail)


def extents(node):
    return tuple(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))


def activate(node):
    try:
        press(node)
    except Exception:
        pass


def dialog(title, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        for i in range(app.childCount):
            n = app.getChildAtIndex(i)
            if n is not None and n.name == title and showing(n):
                return n
        time.sleep(0.1)
    fail(f"no window {title!r}")


def closed(title):
    return until(lambda: not any(n is not None and n.name == title and showing(n) for n in app))


VAGUE = (pyatspi.ROLE_UNKNOWN, pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL, pyatspi.ROLE_REDUNDANT_OBJECT,
         pyatspi.ROLE_INVALID, pyatspi.ROLE_CANVAS)

app = find_app(fail)
main = find(app, "header - Clipmere", pyatspi.ROLE_FRAME, shown=False)
wid = None
for _ in range(50):
    ids = xdo("search", "--onlyvisible", "--name", "^header - Clipmere$").split()
    if ids:
        wid = ids[-1]
        break
    time.sleep(0.1)
if not wid:
    fail("the main window is not on the screen")
time.sleep(1.0)

bar = next((main.getChildAtIndex(i) for i in range(main.childCount)
            if main.getChildAtIndex(i).getRole() == pyatspi.ROLE_MENU_BAR), main)
heights = {}
edit = {}
for n in walk(bar):
    if n.name == "Track Height":
        heights = {c.name: c for c in walk(n) if c is not n and c.name}
    if n.name and n.name.strip() in ("Undo", "Redo", "Save Project"):
        edit[n.name.strip()] = n
for name in ("Small", "Normal", "Large"):
    if name not in heights:
        fail(f"View > Track Height has no item {name!r} ({sorted(heights)})")
for name in ("Undo", "Redo", "Save Project"):
    if name not in edit:
        fail(f"no menu item {name!r}")


def header(track):
    """The controls of a track's header: its name, Solo, Mute, the volume and the content."""
    row = find(main, f"Track {track}")
    until(lambda: all(any(n.name == want and showing(n) for n in walk(row))
                      for want in (track, "Solo", "Mute", "Track volume")))
    parts = {n.name: n for n in walk(row) if showing(n)}
    for want in (track, "Solo", "Mute", "Track volume", "Track sections"):
        if want not in parts:
            fail(f"track {track}: no control named {want!r} ({sorted(k for k in parts if k)})")
    return parts


def volume_of(node):
    return round(node.queryValue().currentValue)


def check_geometry(label, row_height, width, parts, track):
    name, solo, mute, volume = (parts[track], parts["Solo"], parts["Mute"], parts["Track volume"])
    hx, hy, hw, hh = extents(name)
    sx, sy, sw, sh = extents(solo)
    mx, my, mw, mh = extents(mute)
    vx, vy, vw, vh = extents(volume)
    cx = extents(parts["Track sections"])[0]
    where = f"{label} track {track}"
    if (hw, hh) != (width, row_height):
        problems.append(f"{where}: the header is {hw} x {hh}, not {width} x {row_height}")
    if cx != hx + width:
        problems.append(f"{where}: the time area starts {cx - hx} px right of the header's left, not {width}")
    if (sw, sh, mw, mh) != (25, 25, 25, 25):
        problems.append(f"{where}: Solo is {sw} x {sh} and Mute {mw} x {mh}, not 25 x 25")
    if row_height == 35:
        if not (sy == my and sx < mx and vw > vh):
            problems.append(f"{where}: the compact header does not hold S, M and a level bar in a line")
    else:
        if not (sx == mx and my == sy + 25 and sy == hy + 6):
            problems.append(f"{where}: Solo ({sx}, {sy}) is not right above Mute ({mx}, {my}) 6 px below the top")
        if not (vy > my + mh - 1 and vh > vw and vw == 24 and vy + vh == hy + hh - 6):
            problems.append(f"{where}: the volume bar {vw} x {vh} at {vy - hy} is not upright under Mute")
        if vx + vw > hx + width - 22 - 2:
            problems.append(f"{where}: no room for the turned title right of the volume bar")
    for node in (name, solo, mute, volume):
        if node.getRole() in VAGUE:
            problems.append(f"{where}: {node.name!r} reads as {node.getRoleName()}")
    if volume.getRole() != pyatspi.ROLE_SLIDER:
        problems.append(f"{where}: the volume reads as {volume.getRoleName()}")
    elif volume_of(volume) != 100:
        problems.append(f"{where}: the volume reads {volume_of(volume)}, not 100")


# Each height: the geometry of both rows, Tab over the first row's controls, a key on its name.
opening_key = {"Small": "Return", "Large": "F2", "Normal": "space"}
for label, row_height, width in (("Small", 35, 230), ("Large", 320, 89), ("Normal", 120, 89)):
    activate(heights[label])
    time.sleep(0.8)
    photograph(f"height-{label}")
    for track in ("Sound", "Quiet"):
        check_geometry(label, row_height, width, header(track), track)
    parts = header("Sound")
    wanted = [parts[n] for n in ("Sound", "Solo", "Mute", "Track volume")]
    # From the last header control of the window, Tab goes round to the first track's name.
    xdo("windowfocus", "--sync", wid)
    last = header("Quiet")["Track volume"]
    last.queryComponent().grabFocus()
    until(lambda: last.getState().contains(pyatspi.STATE_FOCUSED))
    reached = []
    for _ in range(150):
        xdo("key", "Tab")
        time.sleep(0.05)
        for node in wanted:
            if node.name not in reached and node.getState().contains(pyatspi.STATE_FOCUSED):
                reached.append(node.name)
        if len(reached) == len(wanted):
            break
    if reached != ["Sound", "Solo", "Mute", "Track volume"]:
        problems.append(f"{label}: Tab reached the header's controls as {reached}")
    parts["Sound"].queryComponent().grabFocus()
    until(lambda: parts["Sound"].getState().contains(pyatspi.STATE_FOCUSED))
    photograph(f"height-{label}-focus")
    xdo("key", opening_key[label])
    settings = dialog("Track Settings")
    activate(find(settings, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
    if not closed("Track Settings"):
        fail(f"{label}: Track Settings stayed open after Cancel")
    print(f"{label}: {width} px header read; {opening_key[label]} opened Track Settings")

if problems:
    fail(f"{len(problems)} problems:\n  " + "\n  ".join(problems))


def undo_restores(what, before, after, volume):
    """One Undo gives `before` back and one Redo `after`: the change was one step."""
    activate(edit["Undo"])
    if not until(lambda: volume_of(volume) == before):
        fail(f"{what}: after one Undo the volume reads {volume_of(volume)}, not {before}")
    activate(edit["Redo"])
    if not until(lambda: volume_of(volume) == after):
        fail(f"{what}: after Redo the volume reads {volume_of(volume)}, not {after}")


# The mouse: the Large bar's handle (value 50 of 150 from the top) dragged down in steps.
activate(heights["Large"])
time.sleep(0.8)
volume = header("Sound")["Track volume"]
vx, vy, vw, vh = extents(volume)
handle = 15
x, y = vx + vw // 2, vy + int(50 / 150 * (vh - handle) + handle / 2)
drop = int(60 / 150 * (vh - handle))
xdo("mousemove", x, y)
time.sleep(0.2)
xdo("mousedown", 1)
for k in range(1, 13):
    xdo("mousemove", x, y + drop * k // 12)
    time.sleep(0.05)
photograph("drag-large")
xdo("mouseup", 1)
if not until(lambda: volume_of(volume) != 100):
    fail("dragging the volume bar changed nothing")
dragged = volume_of(volume)
if not 30 <= dragged <= 50:
    fail(f"dragging the handle {drop} px down gave {dragged}%, not about 40%")
undo_restores("the drag", 100, dragged, volume)
print(f"Large: a drag of {drop} px down set {dragged}%, one undo step")

# The keys on the Normal bar: Up raises by 1, Page Down lowers by 10, each one step.
activate(heights["Normal"])
time.sleep(0.8)
volume = header("Sound")["Track volume"]
if volume_of(volume) != dragged:
    fail(f"the Normal bar reads {volume_of(volume)}, not the {dragged}% set at Large")
xdo("windowfocus", "--sync", wid)
volume.queryComponent().grabFocus()
if not until(lambda: volume.getState().contains(pyatspi.STATE_FOCUSED)):
    fail("the volume bar does not take the focus")
for key, change in (("Up", 1), ("Next", -10)):
    was = volume_of(volume)
    xdo("key", key)
    if not until(lambda: volume_of(volume) == was + change):
        fail(f"{key} on the volume bar gave {volume_of(volume)}, not {was + change}")
    photograph(f"key-{key}")
    undo_restores(f"the {key} key", was, was + change, volume)
final = volume_of(volume)
print(f"Normal: Up and Page Down each one undo step; the volume is {final}%")

activate(edit["Save Project"])
time.sleep(1.0)
with open(os.path.join(out, "volume"), "w") as f:
    f.write(f"{final}\n")
print("ok")
