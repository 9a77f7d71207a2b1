#!/usr/bin/python3
"""Windows shown over other windows come on top, without a window manager (see e2e_stacking.sh);
argv[1] is the road's folder."""
import os
import subprocess
import sys
import time

import pyatspi

import atspi_reader
from atspi_reader import find_app, xdo

out = sys.argv[1]


def fail(message):
    print("FAIL:", message)
    subprocess.run(["import", "-window", "root", os.path.join(out, "stacking-failure.png")], check=False)
    sys.exit(1)


def find(root, name, role=None, timeout=10.0):
    return atspi_reader.find_named(root, name, role, timeout, on_fail=fail)


def window_id(title):
    return atspi_reader.window_id(title, fail, 15.0)


def keys(title, *names):
    atspi_reader.keys(title, *names, on_fail=fail, settle=0.5)


def click(node):
    atspi_reader.click(node, 0.5, 0.5)


def geometry(win):
    text = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True).stdout
    values = {}
    for line in text.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"],
            values["Height"])


def on_top(title, tag):
    """The window titled `title` is the one the pointer meets at its middle and holds the focus;
    the screen is photographed as `tag`."""
    win = window_id(title)
    deadline = time.time() + 5
    while True:
        x, y, w, h = geometry(win)
        xdo("mousemove", x + w // 2, y + h // 2)
        time.sleep(0.2)
        where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True,
                               text=True).stdout
        under = dict(l.split("=", 1) for l in where.split())
        focus = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True,
                               text=True).stdout.strip()
        if under.get("WINDOW") == win and focus == win:
            break
        if time.time() > deadline:
            fail(f"{title!r} (window {win}) is not on top with the focus: the pointer at its "
                 f"middle meets window {under.get('WINDOW')}, the focus is on {focus}")
        time.sleep(0.2)
    subprocess.run(["import", "-window", "root", os.path.join(out, f"{tag}.png")], check=True)
    print(f"on top: {title}")


def select_section(name):
    atspi_reader.click(find(main, f"Section {name}"), 0.5, 0.75)


def gone(title):
    for _ in range(100):
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                             capture_output=True, text=True).stdout.split()
        if not ids:
            return
        time.sleep(0.1)
    fail(f"{title!r} did not close")


app = find_app(fail)
main = find(app, "Clipmere", pyatspi.ROLE_FRAME, timeout=15)
title = main.name
time.sleep(1.5)

# The editors and their "Add Effect" lists, the lists' windows made before the editors: twice
# each, since a list shown once more after it closed must come on top again.
buttons = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
for section, editor_title, add_title in (("P", "Video Effects", "Add Video Effect"),
                                         ("A", "Audio Effects", "Add Audio Effect")):
    select_section(section)
    keys(title, "F5")
    editor = find(app, editor_title, (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME), timeout=20)
    on_top(editor_title, editor_title.replace(" ", "_"))
    for round in (1, 2):
        click(find(editor, "Add effect", buttons))
        on_top(add_title, f"{add_title.replace(' ', '_')}-{round}")
        keys(add_title, "Escape")
        gone(add_title)
        on_top(editor_title, f"{editor_title.replace(' ', '_')}-after-{round}")
    if editor_title == "Audio Effects":
        # An effect picked with the mouse, then a dialog of the editor's own over it, and the
        # question the editor asks before it drops the change: each answered with the mouse,
        # which reaches only the window on top.
        click(find(editor, "Add effect", buttons))
        on_top(add_title, f"{add_title.replace(' ', '_')}-3")
        add = find(app, add_title, (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME))
        click(find(add, "Volume", (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM,
                                   pyatspi.ROLE_LIST_ITEM)))
        click(find(add, "Add", pyatspi.ROLE_PUSH_BUTTON))
        gone(add_title)
        click(find(editor, "Add preset", buttons))
        on_top("Preset Name", "Preset_Name")
        preset = find(app, "Preset Name", (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME))
        click(find(preset, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
        gone("Preset Name")
        click(find(editor, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
        box = None
        for _ in range(50):
            box = next((n for n in atspi_reader.walk(app)
                        if n.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
                        and atspi_reader.showing(n) and n.name != editor_title), None)
            if box:
                break
            time.sleep(0.2)
        if box is None:
            fail("Audio Effects: no question before dropping the change")
        on_top(box.name, "Question")
        click(find(box, "No", pyatspi.ROLE_PUSH_BUTTON))
    else:
        keys(editor_title, "Escape")
    gone(editor_title)
on_top(title, "main")
print("stacking ok")
