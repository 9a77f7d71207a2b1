#!/usr/bin/python3
"""Walks the editor's menus from the keyboard alone while reading them as a screen reader does
(see e2e_menukeys.sh): Alt then the arrows move along the menu bar and through every menu and
submenu without moving the edit marker, Alt+letter opens each menu that has an access key and
it stays open, Esc closes, and Return on "Audio Recorder..." in the Record menu (which has no
access key) opens the recorder (or, with no sound server to record from, its message)."""
import os
import subprocess
import sys
import time

import pyatspi

from atspi_reader import fail, find_app, main_frame, showing, walk

out = sys.argv[1]
transcript = open(os.path.join(out, "menus.txt"), "w", buffering=1)
MENUS = ["File", "Edit", "Effect", "Track", "View", "Play", "Record", "Options", "Help"]
# The menus' access keys; "Record" has none and is reached along the menu bar.
LETTERS = ["f", "e", "c", "t", "v", "p", None, "o", "h"]
ITEMS = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_MENU)


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def key(*names, settle=0.3):
    if names:
        xdo("key", "--delay", 60, *names)
    time.sleep(settle)


def main_window_id():
    for _ in range(100):
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Clipmere$"],
                             capture_output=True, text=True).stdout.split()
        if ids:
            return ids[0]
        time.sleep(0.1)
    fail("no main window")


def focus_main():
    xdo("windowfocus", "--sync", main_window_id())
    time.sleep(0.3)


app = find_app()
main = main_frame(app, fail)
time.sleep(2.0)
bar = next((n for n in walk(main) if n.getRole() == pyatspi.ROLE_MENU_BAR), None)
if bar is None:
    fail("no menu bar")
menus = [bar.getChildAtIndex(i) for i in range(bar.childCount)]
names = [m.name for m in menus]
if names != MENUS:
    fail(f"the menu bar reads {names}")


def marker():
    for n in walk(main):
        if n.getRole() == pyatspi.ROLE_LABEL and n.description == "Marker time":
            return n.name
    fail("no marker time")


def open_menu():
    """The index of the menu whose pop-up shows (None without one)."""
    shown = [i for i, m in enumerate(menus)
             if any(showing(m.getChildAtIndex(k)) for k in range(m.childCount))]
    return shown[-1] if shown else None


def wait_open(want, what):
    for _ in range(20):
        if open_menu() == want:
            return
        time.sleep(0.1)
    fail(f"{what}: the open menu is {open_menu() if open_menu() is None else MENUS[open_menu()]}, "
         f"wanted {want if want is None else MENUS[want]}")


def popup_of(menu):
    """The pop-up that holds the items of a menu (the menu bar's and submenus' entries hold
    their pop-up as their child); None for a plain item."""
    for k in range(menu.childCount):
        child = menu.getChildAtIndex(k)
        if child is not None and child.getRole() == pyatspi.ROLE_POPUP_MENU:
            return child
    return None


def children(menu):
    popup = popup_of(menu)
    return [popup.getChildAtIndex(k) for k in range(popup.childCount)] if popup is not None else []


def current(menu):
    """The item of `menu` a keyboard user is on (focused or selected)."""
    for item in children(menu):
        st = item.getState()
        if showing(item) and (st.contains(pyatspi.STATE_FOCUSED) or st.contains(pyatspi.STATE_SELECTED)):
            return item
    return None


def reachable(menu):
    """The shown, enabled items of `menu` (separators have no name)."""
    return [i for i in children(menu) if i is not None and i.name and showing(i) and i.getRole() in ITEMS
            and i.getState().contains(pyatspi.STATE_ENABLED)]


def walk_items(menu, path, depth=0):
    """Down through every item of the open `menu` (Right into a submenu, Left out again);
    returns the names reached. The items are read once; each step asks only their states."""
    items = [i for i in children(menu) if i is not None]
    names = [i.name for i in items]
    want = [i.name for i in reachable(menu)]
    met = []
    for _ in range(len(want) + 1):
        at = None
        for item, name in zip(items, names):
            st = item.getState()
            if st.contains(pyatspi.STATE_FOCUSED) or st.contains(pyatspi.STATE_SELECTED):
                at = (item, name)
                break
        if at is not None and at[1] not in met:
            met.append(at[1])
            if depth == 0 and popup_of(at[0]) is not None:
                key("Right")
                sub = walk_items(at[0], path + [at[1]], depth + 1)
                met.extend(f"{at[1]} > {s}" for s in sub)
                key("Left")
        key("Down", settle=0.08)
    missing = [w for w in want if w not in met]
    transcript.write(f"{' > '.join(path)}: {met}\n")
    if missing:
        fail(f"{' > '.join(path)}: items never reached by Down: {missing}")
    return met


began = time.time()
start = marker()
focus_main()

# Alt, then Down: the first menu opens; Right and Left move from menu to menu and wrap at the
# ends; the marker never moves.
key("alt")
key("Down")
wait_open(0, "Alt, Down")
for i in range(1, len(MENUS)):
    key("Right")
    wait_open(i, f"Right to menu {i}")
key("Right")
wait_open(0, "Right from the last menu")
key("Left")
wait_open(len(MENUS) - 1, "Left from the first menu")
key("Left")
wait_open(len(MENUS) - 2, "Left")
if marker() != start:
    fail(f"the arrows in the menus moved the marker from {start} to {marker()}")
key("Escape")
wait_open(None, "Esc")
key("Escape")
# The menu bar walked with no menu open: Alt, Right, Right, Down opens the third menu.
focus_main()
key("alt")
key("Right", "Right")
key("Down")
wait_open(2, "Alt, Right, Right, Down")
key("Escape", "Escape")
if marker() != start:
    fail(f"the arrows on the menu bar moved the marker from {start} to {marker()}")

# Every item of every menu is reached by the arrows.
total = 0
for i, name in enumerate(MENUS):
    focus_main()
    key("alt")
    key(*(["Right"] * i))
    key("Down")
    wait_open(i, f"menu {name}")
    total += len(walk_items(menus[i], [name]))
    key("Escape", "Escape")
    wait_open(None, f"Esc in {name}")

transcript.write(f"walked in {time.time() - began:.0f} s\n")
# Alt+letter opens each menu, which stays open.
for i, letter in enumerate(LETTERS):
    if letter is None:
        continue
    focus_main()
    key(f"alt+{letter}")
    time.sleep(0.8)
    wait_open(i, f"Alt+{letter.upper()}")
    key("Escape")
    wait_open(None, f"Esc after Alt+{letter.upper()}")
if marker() != start:
    fail(f"the menu keys moved the marker from {start} to {marker()}")

transcript.write(f"access keys done in {time.time() - began:.0f} s\n")
# Alt+R opens nothing: the Record menu has no access key.
focus_main()
key("alt+r")
time.sleep(0.8)
if open_menu() is not None:
    fail(f"Alt+R opened {MENUS[open_menu()]}")
# The Audio Recorder from the keyboard alone: Alt+P, Right to the Record menu, Down to the
# recorder, Return.
focus_main()
key("alt+p")
wait_open(MENUS.index("Play"), "Alt+P")
key("Right")
wait_open(MENUS.index("Record"), "Right from Play")
record = menus[MENUS.index("Record")]
for _ in range(4):
    item = current(record)
    if item is not None and item.name == "Audio Recorder...":
        break
    key("Down")
else:
    fail("Down never reaches Audio Recorder...")
key("Return")
titles = []
for _ in range(200):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True,
                         text=True).stdout.split()
    titles = [subprocess.run(["xdotool", "getwindowname", i], capture_output=True, text=True).stdout.strip()
              for i in ids]
    # The recorder, or (with no sound server to record from) its message about the input.
    if any(t.startswith("Audio Recorder") or t == "Clipmere" for t in titles):
        break
    time.sleep(0.1)
else:
    fail(f"Return on Audio Recorder... opened no recorder (windows: {titles})")
subprocess.run(["import", "-window", "root", os.path.join(out, "recorder.png")], check=False)
transcript.close()
print(f"ok: {total} menu items reached by the keyboard")
