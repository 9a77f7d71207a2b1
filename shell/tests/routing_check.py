#!/usr/bin/python3
"""Changes a section's channel routing with a screen reader's actions alone (see
e2e_routing.sh): in Audio Section Settings the Toggle action on input 1 and then on output 2
connects them, OK keeps it, and Save Project writes it."""
import os
import sys
import time

import pyatspi

from atspi_reader import fail, find_app, find_named, main_frame, press, showing, walk

project = os.path.join(sys.argv[1], "routing.Clipmere")


def toggle(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Toggle" not in names:
        fail(f"{node.name!r} offers {names}, not Toggle")
    action.doAction(names.index("Toggle"))
    time.sleep(0.4)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


app = find_app()
main = main_frame(app, fail)
time.sleep(2.0)
items = {}
for n in walk(main):
    if n.getRole() == pyatspi.ROLE_MENU_ITEM and n.name:
        items.setdefault(n.name, n)
# Every section selected (the project holds one), then its settings.
press(items["Select All Sections"])
time.sleep(0.5)
press(items["Section Settings..."])
settings = find_named(app, "Audio Section Settings", (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME), timeout=15)
time.sleep(0.5)
first = find_named(settings, "Input (Front left) 1", pyatspi.ROLE_CHECK_BOX)
second = find_named(settings, "Output 2 (Front right)", pyatspi.ROLE_CHECK_BOX)
if checked(second):
    fail("output 2 reads checked before anything was chosen")
toggle(first)
if not checked(first):
    fail("input 1 does not read checked after its Toggle")
toggle(second)
for _ in range(20):
    if checked(second) and "Fed by input 1" in second.description:
        break
    time.sleep(0.1)
else:
    fail(f"output 2 reads checked={checked(second)} {second.description!r} after its Toggle")
mixer = [n.description for n in walk(settings) if n.name == "Channel connections"]
if not any("input 1 to output 2" in d for d in mixer):
    fail(f"the mixer reads {mixer}")
press(find_named(settings, "OK", pyatspi.ROLE_PUSH_BUTTON))
for _ in range(50):
    if not showing(settings):
        break
    time.sleep(0.1)
else:
    fail("OK did not close Audio Section Settings")
before = os.path.getmtime(project)
time.sleep(1.1)
items = {}
for n in walk(main):
    if n.getRole() == pyatspi.ROLE_MENU_ITEM and n.name:
        items.setdefault(n.name, n)
if not items["Save Project"].getState().contains(pyatspi.STATE_ENABLED):
    fail("the routing changed nothing to save")
press(items["Save Project"])
for _ in range(50):
    if os.path.getmtime(project) != before:
        break
    time.sleep(0.1)
else:
    fail("Save Project wrote nothing")
time.sleep(0.5)
print("ok: routed by Toggle and saved")
