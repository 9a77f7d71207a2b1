#!/usr/bin/python3
"""Drives the caption editor with xdotool and reads it through AT-SPI (see e2e_editor.sh)."""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shell",
                                "tests"))
from atspi_reader import walk  # noqa: E402

out = sys.argv[1]


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def find_app():
    for _ in range(150):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and "caption_editor" in app.name:
                return app
        time.sleep(0.1)
    fail("the editor never appeared on the accessibility bus")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


app = find_app()
area = None
for _ in range(50):
    for n in walk(app):
        try:
            if n.getRole() == pyatspi.ROLE_TEXT and n.name == "Caption text":
                area = n
        except Exception:
            pass
    if area:
        break
    time.sleep(0.2)
if area is None:
    fail("no editable text named 'Caption text'")

# Every control a user can reach has a name (drop-down lists of combo boxes excepted: their
# boxes are named by their labels).
unnamed = []
for n in walk(app):
    try:
        role = n.getRole()
        if role in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_SPIN_BUTTON,
                    pyatspi.ROLE_TEXT, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TOGGLE_BUTTON):
            if not n.name:
                unnamed.append(n.getRoleName())
    except Exception:
        pass
if unnamed:
    fail(f"controls without a name: {unnamed}")

window = subprocess.run(["xdotool", "search", "--name", "^Caption$"], capture_output=True,
                        text=True).stdout.split()
if not window:
    fail("no window named Caption")
xdotool("windowfocus", "--sync", window[0])
xdotool("type", "--delay", "20", "Hello world")
text = area.queryText()
for _ in range(50):
    if text.getText(0, -1) == "Hello world" and text.caretOffset == 11:
        break
    time.sleep(0.1)
else:
    fail(f"the screen reader reads {text.getText(0, -1)!r} at {text.caretOffset}")
# Bold on a selection taken back, then typing over the selection that shows again.
xdotool("key", "--delay", "30", "shift+Left", "shift+Left", "shift+Left", "shift+Left",
        "shift+Left", "ctrl+b", "ctrl+z")
xdotool("type", "--delay", "20", "X")
for _ in range(50):
    if text.getText(0, -1) == "Hello X":
        break
    time.sleep(0.1)
else:
    fail(f"after bold, undo and typing the screen reader reads {text.getText(0, -1)!r}")
subprocess.run(["import", "-window", "root", f"{out}/editor.png"], check=False)
# Esc after an edit asks "Save changes?"; Enter answers Yes.
xdotool("key", "Escape")
time.sleep(0.8)
xdotool("key", "Return")
print("ok")
