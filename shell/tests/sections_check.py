#!/usr/bin/python3
"""Opens and closes the editors of every section of the project on screen (see
e2e_sectionkinds.sh): plays a little with Space and stops with Space held down, then for each
section a double click opens its settings editor and F5 its effect editor, each closed with
Escape; Alt+F4 quits, answering No when the editor asks to save. Finds the sections through
AT-SPI and uses the mouse and the keyboard as a user does (xdotool)."""
import subprocess
import sys
import time

import pyatspi

import atspi_reader
from atspi_reader import fail, find_app, press, walk

SECTIONS = ("Tone", "Clip", "Still", "Hello", "Board", "Say")


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=False)


def windows(app):
    """The names of the application's shown top-level windows."""
    names = []
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        try:
            if w is not None and w.getState().contains(pyatspi.STATE_SHOWING):
                names.append(w.name)
        except Exception:
            pass
    return names


def wait_for(what, test, timeout=20.0):
    return atspi_reader.wait_for(what, test, sys.argv[1], fail, timeout)


def section_node(main, name):
    for n in walk(main):
        try:
            if n.name and n.name.startswith("Section ") and name in n.name:
                return n
        except Exception:
            pass
    return None


def centre(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x + max(1, e.width // 3), e.y + max(1, e.height // 2)


def others(app):
    """The shown windows other than the main window."""
    return [w for w in windows(app) if not w.endswith("Clipmere")]


def focus(name):
    """Gives the window the keyboard, as a window manager does for a new dialog."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                         capture_output=True, text=True).stdout.split()
    if ids:
        xdotool("windowfocus", "--sync", ids[-1])


def open_and_close(app, base, how):
    """Runs `how` (which opens a window), waits for the new window, closes it with Escape."""
    how()
    opened = wait_for("a window to open", lambda: others(app) or None)
    time.sleep(1.0)
    focus(opened[0])
    xdotool("key", "Escape")
    # A question on the way out is answered No (nothing was meant to change).
    end = time.time() + 20
    while time.time() < end:
        extra = others(app)
        if not extra:
            return opened
        for w in range(app.childCount):
            win = app.getChildAtIndex(w)
            if win is not None and win.name in extra:
                for n in walk(win):
                    if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name in ("No", "&No"):
                        press(n)
                        break
        time.sleep(0.3)
    fail(f"{opened} did not close with Escape (shown: {others(app)})")


app = find_app()
# The window of the project (a message box of its own would also end in "Clipmere").
main = wait_for("the main window", lambda: next(
    (c for c in (app.getChildAtIndex(i) for i in range(app.childCount))
     if c is not None and c.name == "kinds - Clipmere"), None))
time.sleep(2.0)
base = windows(app)
# Every row in sight: the window fills the screen (there is no window manager to do it).
ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{main.name}$"],
                     capture_output=True, text=True).stdout.split()
if ids:
    xdotool("windowmove", ids[-1], "0", "0")
    xdotool("windowsize", ids[-1], "1900", "1060")
time.sleep(1.5)



stop_button = []


def playing():
    """Whether the editor plays: its Stop button is enabled only then. The button is found once
    (a walk of the whole window can outlast the playback in a sanitized build)."""
    if not stop_button:
        stop_button.extend(n for n in walk(main) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                           and n.name == "Stop" and n.getState().contains(pyatspi.STATE_SHOWING))
        if not stop_button:
            fail("no Stop button")
    return stop_button[0].getState().contains(pyatspi.STATE_ENABLED)


# Play a little and stop with Space held down a second, as a user may: the key's repeats must
# not start the playback again.
x, y = centre(wait_for("the first section", lambda: section_node(main, SECTIONS[0])))
xdotool("mousemove", str(x), str(y), "click", "1")
time.sleep(0.5)
playing()
focus(main.name)
xdotool("key", "space")
end = time.time() + 30
while time.time() < end and not playing():
    time.sleep(0.2)
if not playing():
    # Without a sound device nothing plays.
    print("note: the editor did not play; the held Space is not checked")
else:
    # Soon: the project plays for 4 s only, and a Space after its end would rightly play again.
    time.sleep(0.5)
    seen = []

    def watch(seconds):
        end = time.time() + seconds
        while time.time() < end:
            seen.append(playing())
            time.sleep(0.1)

    xdotool("keydown", "space")
    watch(1.0)  # held past the key's repeat delay
    xdotool("keyup", "space")
    watch(1.5)
    stopped = seen.index(False) if False in seen else None
    if stopped is None:
        fail("a held Space did not stop the playback")
    if any(seen[stopped:]) or "Clipmere Screen" in windows(app):
        fail(f"the held Space played again after stopping (playing: {seen}, shown: {windows(app)})")
    print("played, and stopped by a held Space")

for name in SECTIONS:
    node = wait_for(f"section {name}", lambda: section_node(main, name))
    x, y = centre(node)
    # Rows below the window's edge come into sight with the scroll bar's down arrow.
    me = main.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    bars = [n for n in walk(main) if n.getRole() == pyatspi.ROLE_SCROLL_BAR]
    for _ in range(40):
        if y < me.y + me.height - 60 or not bars:
            break
        bar = max(bars, key=lambda b: b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height)
        be = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", str(be.x + be.width // 2), str(be.y + be.height - 4), "click", "1")
        time.sleep(0.2)
        x, y = centre(node)
    opened = open_and_close(app, base, lambda: xdotool("mousemove", str(x), str(y), "click",
                                                       "--repeat", "2", "--delay", "80", "1"))
    print(f"{name}: settings editor {opened} opened and closed")
    time.sleep(0.5)
    focus(main.name)
    opened = open_and_close(app, base, lambda: xdotool("key", "F5"))
    print(f"{name}: effect editor {opened} opened and closed")
    time.sleep(0.5)

# Quit with the keyboard; the selection changed the project, so the editor asks to save.
main_name = main.name
focus(main_name)
xdotool("key", "alt+F4")
end = time.time() + 30
while time.time() < end:
    try:
        shown = windows(app)
    except Exception:
        shown = []
    if not shown:
        break
    for i in range(app.childCount):
        win = app.getChildAtIndex(i)
        if win is not None and win.name != main_name:
            focus(win.name)
            for n in walk(win):
                if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name in ("No", "&No"):
                    press(n)
                    break
    time.sleep(0.3)
else:
    subprocess.run(["import", "-window", "root", f"{sys.argv[1]}/quitting.png"], check=False)
    fail("the editor did not quit after Alt+F4 (screenshot: quitting.png)")
print("quit")
