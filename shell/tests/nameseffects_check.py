#!/usr/bin/python3
"""Names and effects through AT-SPI, the mouse and the keyboard (see e2e_nameseffects.sh);
argv[1] is the road's folder."""
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import pyatspi

import atspi_reader
from atspi_reader import find_app, showing, walk, xdo

out = sys.argv[1]
project = os.path.join(out, "names.Clipmere")


def fail(message):
    print("FAIL:", message)
    subprocess.run(["import", "-window", "root", os.path.join(out, "failure.png")], check=False)
    sys.exit(1)

def window_id(title):
    return atspi_reader.window_id(title, fail, 15.0)


def keys(title, *names):
    atspi_reader.keys(title, *names, on_fail=fail, settle=0.5)


def find(root, name, role=None, timeout=10.0, prefix=False):
    """The node under `root` named `name`. The menu bar's menus are not looked in: they hold
    more nodes than the rest of the window, and each costs calls over the bus, which on a busy
    machine made the road take minutes; menu() finds its items under their own menu."""
    return atspi_reader.find_named(root, name, role, timeout, on_fail=fail, prefix=prefix,
                                   skip=(pyatspi.ROLE_MENU_BAR,))


def click(node, fx=0.5, fy=0.5):
    atspi_reader.click(node, fx, fy, settle=0.4)


def dialog(title, timeout=30.0):
    return atspi_reader.raise_dialog(app, title, timeout, fail, settle=0.5)


def gone(node, timeout=15.0):
    atspi_reader.wait_gone(node, timeout, fail)


menu_bar = None


def menu(title, item):
    """Opens the menu `title` with a click and clicks its `item`."""
    global menu_bar
    if menu_bar is None:
        menu_bar = atspi_reader.find_named(main, "Menu bar", pyatspi.ROLE_MENU_BAR, on_fail=fail)
    titles = [menu_bar.getChildAtIndex(i) for i in range(menu_bar.childCount)]
    opened = [t for t in titles if t is not None and t.name == title][0]
    click(opened)
    click(atspi_reader.find_named(opened, item, pyatspi.ROLE_MENU_ITEM, on_fail=fail))


def type_into(title, box, text):
    """Replaces the text of a line or spin box in the window titled `title`, as typed."""
    click(box)
    keys(title, "ctrl+a")
    xdo("type", "--delay", 60, text)
    time.sleep(0.3)


def saved():
    """Saves with Ctrl+S and reads back the track name, the section name, the section's effects
    in order and the Pan effect's first Balance value."""
    before = os.path.getmtime(project)
    keys("Clipmere", "ctrl+s")
    for _ in range(50):
        if os.path.getmtime(project) != before:
            break
        time.sleep(0.1)
    time.sleep(0.3)
    root = ET.parse(project).getroot()
    track = root.find(".//Track")
    section = track.find(".//Section")
    effects = section.findall("./Effects/Effect")
    balance = None
    for e in effects:
        if e.get("Name") == "Pan":
            for p in e.iter("Parameter"):
                if "Balance" in p.attrib.values():
                    value = p.find(".//Value")
                    balance = float(value.text) if value is not None else None
    return track.get("Name"), section.get("Name"), [e.get("Name") for e in effects], balance


def expect(tag, wanted):
    got = saved()
    if got != wanted:
        fail(f"{tag}: saved {got}, expected {wanted}")
    subprocess.run(["import", "-window", "root", os.path.join(out, f"{tag}.png")], check=False)
    print(f"{tag}: {got}")


app = find_app(fail)
main = find(app, "Clipmere", pyatspi.ROLE_FRAME, timeout=15)
time.sleep(2.0)
start = ("Track 1", "A", [], None)
expect("opened", start)

# The track's name, from Track Settings.
menu("Options", "Track Settings...")
settings = dialog("Track Settings")
type_into("Track Settings", find(settings, "Title", pyatspi.ROLE_TEXT, prefix=True), "Drums")
click(find(settings, "OK", pyatspi.ROLE_PUSH_BUTTON))
gone(settings)
expect("track-renamed", ("Drums", "A", [], None))

def rename_section(name, new_name):
    """Selects the section `name` with a click and renames it in its settings dialog."""
    click(find(main, f"Section {name}"), 0.5, 0.75)
    menu("Options", "Section Settings...")
    settings = dialog("Audio Section Settings")
    type_into("Audio Section Settings", find(settings, "Title", pyatspi.ROLE_TEXT, prefix=True), new_name)
    click(find(settings, "OK", pyatspi.ROLE_PUSH_BUTTON))
    gone(settings)


# The section's name, from its settings dialog; its frame reads the new name.
rename_section("A", "Intro")
find(main, "Section Intro")
expect("section-renamed", ("Drums", "Intro", [], None))


def add_effect(editor, effect):
    click(find(editor, "Add effect", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)))
    add = dialog("Add Audio Effect")
    item = find(add, effect, (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_LIST_ITEM))
    button = find(add, "Add", pyatspi.ROLE_PUSH_BUTTON)
    for _ in range(5):
        click(item)
        if button.getState().contains(pyatspi.STATE_ENABLED):
            break
        time.sleep(0.5)
    else:
        fail(f"a click on {effect!r} does not enable Add")
    click(button)
    gone(add)


def listed(editor):
    box = find(editor, "Effects", (pyatspi.ROLE_LIST, pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE,
                                   pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST_BOX))
    return box, [n for n in walk(box) if n is not box and showing(n) and n.name
                 and n.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM)]


def pick(editor, name):
    _, items = listed(editor)
    match = [n for n in items if n.name == name]
    if not match:
        fail(f"the effect list has no {name!r}: {[n.name for n in items]}")
    click(match[0])


def order(editor):
    return [n.name for n in listed(editor)[1]]


# The effects, in the audio effect editor (F5): three added, one moved up, one removed, a
# setting changed; OK hands them to the section as one step.
click(find(main, "Section Intro"), 0.5, 0.75)
keys("Clipmere", "F5")
editor = dialog("Audio Effects")
for effect in ("Volume", "Pan", "Pitch"):
    add_effect(editor, effect)
if order(editor) != ["Volume", "Pan", "Pitch"]:
    fail(f"after three adds the list reads {order(editor)}")
pick(editor, "Pan")
click(find(editor, "Move up", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)))
pick(editor, "Pitch")
click(find(editor, "Remove effect", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)))
time.sleep(0.5)
if order(editor) != ["Pan", "Volume"]:
    fail(f"after the move and the removal the list reads {order(editor)}")
pick(editor, "Pan")
balance = find(editor, "Balance", (pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TEXT), prefix=True)
type_into("Audio Effects", balance, "0.5")
keys("Audio Effects", "Tab")
subprocess.run(["import", "-window", "root", os.path.join(out, "editor.png")], check=False)
click(find(editor, "OK", pyatspi.ROLE_PUSH_BUTTON))
gone(editor)
edited = ("Drums", "Intro", ["Pan", "Volume"], 0.5)
expect("effects-edited", edited)

# Undo takes back the effects, then the section's name, the click that selected the section,
# and Track Settings' two steps (its solo and mute, then the track's name); Redo puts each back.
keys("Clipmere", "ctrl+z")
expect("undo-effects", ("Drums", "Intro", [], None))
keys("Clipmere", "ctrl+z")
find(main, "Section A")
expect("undo-section-name", ("Drums", "A", [], None))
keys("Clipmere", "ctrl+z")
expect("undo-selection", ("Drums", "A", [], None))
keys("Clipmere", "ctrl+z")
expect("undo-track-state", ("Drums", "A", [], None))
keys("Clipmere", "ctrl+z")
expect("undo-track-name", start)
keys("Clipmere", "ctrl+y")
keys("Clipmere", "ctrl+y")
keys("Clipmere", "ctrl+y")
keys("Clipmere", "ctrl+y")
find(main, "Section Intro")
expect("redo-names", ("Drums", "Intro", [], None))
keys("Clipmere", "ctrl+y")
expect("redo-effects", edited)

# An edit after undo: the effects undone, then the section renamed again; Redo has nothing left.
keys("Clipmere", "ctrl+z")
rename_section("Intro", "Verse")
keys("Clipmere", "ctrl+y")
expect("edit-after-undo", ("Drums", "Verse", [], None))
