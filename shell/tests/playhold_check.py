#!/usr/bin/python3
"""Changes the project from the window while it plays (see e2e_playhold.sh): Play All starts a
project of audio, video, caption, speech and overlay sections; while it plays the sound file is
rewritten shorter and the window is activated again (the editor takes in the changed file),
View > Track Height is switched through its sizes, the master volume is moved with the mouse
and by the screen reader, and Stop and Play All are pressed within the first picture's wait,
several times. The editor must keep running through all of it. Uses the mouse, the keyboard
(xdotool) and AT-SPI as a user and a screen reader do."""
import subprocess
import sys
import time

import pyatspi

import atspi_reader
from atspi_reader import fail, find_app, find_named, press, walk

out = sys.argv[1]
media = f"{out}/media"


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False)


def window_ids(name):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                          capture_output=True, text=True).stdout.split()


def focus(name):
    ids = window_ids(name)
    if ids:
        xdotool("windowfocus", "--sync", ids[-1])


def alive(app, patience=40.0):
    """Whether the editor still answers the screen reader. A sanitizer build can be busy for
    many seconds after a burst of Stop and Play All, so it is asked again for a while before
    it counts as ended."""
    end = time.time() + patience
    while True:
        try:
            if app.childCount >= 0 and app.name.lower() == "clipmere":
                return True
        except Exception:
            pass
        if time.time() >= end:
            return False
        time.sleep(1.0)


def wait_for(what, test, timeout=20.0):
    return atspi_reader.wait_for(what, test, out, fail, timeout)


app = find_app()
main = wait_for("the main window", lambda: next(
    (c for c in (app.getChildAtIndex(i) for i in range(app.childCount))
     if c is not None and c.name == "hold - Clipmere"),
    None))
time.sleep(1.5)
ids = window_ids(main.name)
if ids:
    xdotool("windowmove", ids[-1], "0", "0")
    xdotool("windowsize", ids[-1], "1600", "1000")
time.sleep(1.0)

def is_stop_button(n):
    try:
        return (n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Stop"
                and n.getState().contains(pyatspi.STATE_SHOWING))
    except Exception:
        return False  # gone while the tree was walked


stop = next((n for n in walk(main) if is_stop_button(n)), None)
if stop is None:
    fail("no Stop button")


def playing():
    return stop.getState().contains(pyatspi.STATE_ENABLED)


def play_all():
    focus(main.name)
    xdotool("key", "a")


def menu_item(path):
    """Presses the menu item at the end of `path` (menu names, then the item) as a reader does."""
    node = main
    for name in path:
        node = find_named(node, name, shown=False)
    press(node)


volume = find_named(main, "Master volume")
ve = volume.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

play_all()
if not wait_for("the playback to start", playing, timeout=30):
    fail("Play All did not play")
time.sleep(1.0)

# The sound file changes on disk while it plays; the window, activated again, takes it in.
subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", f"{media}/tone.wav", "synth",
                "3", "sine", "660", "vol", "0.3"], check=True)
subprocess.run(["touch", "-d", "+2 seconds", f"{media}/tone.wav"], check=False)
# Without a window manager the keyboard goes to the screen's root window and back.
root = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
root_id = next((w for line in root.splitlines() if "Window id:" in line
                for w in line.split() if w.startswith("0x")), None)
if root_id:
    xdotool("windowfocus", root_id)
time.sleep(0.5)
focus(main.name)
time.sleep(1.0)
# The editor names the changed section in a message box: answered with Enter.
end = time.time() + 10
answered = False
while time.time() < end and not answered:
    for i in range(app.childCount):
        try:
            w = app.getChildAtIndex(i)
            if w is None or w.name == main.name or not w.getState().contains(pyatspi.STATE_SHOWING):
                continue
            for n in walk(w):
                if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name in ("OK", "&OK"):
                    press(n)
                    answered = True
                    break
        except Exception:
            pass  # the message box closed while it was read
    time.sleep(0.2)
print("source change taken in" if answered else "note: no message about the changed source")
if not alive(app):
    fail("the editor ended after the source file changed")

# Track Height through its three sizes while it plays.
if not playing():
    play_all()
    wait_for("the playback to start again", playing, timeout=30)
for size in ("Small", "Large", "Normal", "Small", "Normal"):
    menu_item(["View", "Track Height", size])
    time.sleep(0.4)
if not alive(app):
    fail("the editor ended while Track Height changed")
print("track height changed while playing")

# The master volume: clicks on its groove (page steps), then the reader's value.
focus(main.name)
for y in (ve.y + 4, ve.y + ve.height - 4, ve.y + ve.height // 3, ve.y + ve.height // 2):
    xdotool("mousemove", str(ve.x + ve.width // 2), str(y), "click", "1")
    time.sleep(0.15)
try:
    value = volume.queryValue()
    for v in (20.0, 140.0, 100.0):
        value.currentValue = v
        time.sleep(0.15)
except NotImplementedError:
    pass
if not alive(app):
    fail("the editor ended while the master volume moved")
print("master volume moved while playing")

# Stop and Play All within the first picture's wait, again and again.
focus(main.name)
for delay in ("0", "0.02", "0.05", "0.1", "0.2"):
    xdotool("key", "a")
    time.sleep(float(delay))
    xdotool("key", "Escape")
    xdotool("key", "a")
    time.sleep(float(delay))
    xdotool("key", "a")
time.sleep(1.5)
xdotool("key", "Escape")
time.sleep(0.5)
if not alive(app):
    fail("the editor ended while Stop and Play All were pressed")
subprocess.run(["import", "-window", "root", f"{out}/after.png"], check=False)
print("stop and play all pressed within the first picture's wait")
