#!/usr/bin/python3
"""The track rows as a screen reader walks them (see e2e_readerorder.sh). argv[1] is the road's
folder. The rows read in the order they stand on the screen, after Move Down and after its
undo; Mute and Solo toggled through the reader's action act as clicks do."""
import sys
import time

import pyatspi

from atspi_reader import fail, find_app, find_named, press, showing, until, walk

out = sys.argv[1]
pyatspi.setTimeout(700, 15000)


def find(root, name, role=None, timeout=10.0, shown=True, prefix=False):
    return find_named(root, name, role, timeout, shown, on_fail=fail, prefix=prefix)


def rows():
    """The shown rows under the track box, in the reader's order, with their tops on the screen."""
    box = find(main, "Track One", prefix=False).parent
    found = []
    for i in range(box.childCount):
        n = box.getChildAtIndex(i)
        if n is not None and n.name.startswith("Track ") and showing(n):
            found.append((n.name[6:], n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).y))
    return found


def check(when, expected):
    found = rows()
    names = [name for name, _ in found]
    by_top = [name for name, _ in sorted(found, key=lambda r: r[1])]
    if names != by_top:
        fail(f"{when}: the reader walks {names}, the screen shows {by_top}")
    if names != expected:
        fail(f"{when}: the rows read {names}, expected {expected}")
    print(f"{when}: {names}")


def menu_item(name):
    return find(main, name, (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM), shown=False)


def toggle(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() == "toggle":
            action.doAction(i)
            return
    fail(f"{node.name!r} offers no toggle ({[action.getName(i) for i in range(action.nActions)]})")


app = find_app(fail)
main = find(app, "order - Clipmere", pyatspi.ROLE_FRAME, shown=False)
time.sleep(1.0)
check("opened", ["One", "Two", "Three", "Four"])
# A header control taking the focus selects its track: the first one, which Move Down puts second.
find(find(main, "Track One"), "Solo", shown=False).queryComponent().grabFocus()
time.sleep(0.5)
press(menu_item("Move Down"))
if not until(lambda: [n for n, _ in sorted(rows(), key=lambda r: r[1])][:2] == ["Two", "One"]):
    fail("Move Down did not move the first track")
check("after Move Down", ["Two", "One", "Three", "Four"])
press(menu_item("Move Down"))
until(lambda: [n for n, _ in sorted(rows(), key=lambda r: r[1])][2] == "One")
check("moved down again", ["Two", "Three", "One", "Four"])
press(find(main, "Undo ", pyatspi.ROLE_MENU_ITEM, shown=False, prefix=True))
until(lambda: [n for n, _ in sorted(rows(), key=lambda r: r[1])][1] == "One")
check("after Undo", ["Two", "One", "Three", "Four"])

# Mute and Solo of the row "Three", toggled as a screen reader does.
row = find(main, "Track Three")
mute = find(row, "Mute", shown=False)
solo = find(row, "Solo", shown=False)
toggle(mute)
if not until(lambda: mute.getState().contains(pyatspi.STATE_CHECKED)):
    fail("the reader's toggle of Mute left the button up")
toggle(solo)
if not until(lambda: not mute.getState().contains(pyatspi.STATE_CHECKED)):
    fail("Solo toggled by the reader left the track muted")
toggle(solo)
toggle(mute)
if not until(lambda: mute.getState().contains(pyatspi.STATE_CHECKED)):
    fail("Mute toggled again did not mute")
print("ok")
