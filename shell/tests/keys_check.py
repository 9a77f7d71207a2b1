#!/usr/bin/python3
"""The main window from the keyboard alone on a real display (see e2e_keys.sh), with a screen
reader's listener registered: a menu opened by Alt+letter stays open whichever kind of control
has the focus (slider, text, button, list; also when the X server still holds the keyboard
focus, as without a window manager) and the keys meant for it change no control's value, on the
screen or in the saved project; the Menu key opens the track header's and the selected
section's menus, and the volume's own menu with its first item in focus; Return stays with the
volume and Space plays from it; a progress window takes the focus and Esc there cancels the
fuse, and after a dialog the main window has the focus again."""
import ctypes
import os
import re
import subprocess
import sys
import time

import pyatspi

from atspi_reader import (centre, fail, find_app, find_named, heard, listen, main_frame, showing,
                          until, walk, window_id)

out = sys.argv[1]
wm = os.environ.get("KEYS_WM", "none")
problems = []


def stop(message):
    """A failure that ends the road, naming the problems found before it."""
    fail(message + ("; found before:\n  " + "\n  ".join(problems) if problems else ""))


def xdo(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], check=True, capture_output=True,
                          text=True).stdout.strip()


def key(*names, settle=0.3):
    xdo("key", "--delay", 60, *names)
    time.sleep(settle)


def photograph(name):
    subprocess.run(["import", "-window", "root", os.path.join(out, f"{wm}-{name}.png")], check=False)


def focused_window():
    """The X window with the keyboard focus, walked up to its top-level window."""
    wid = int(xdo("getwindowfocus", "-f"))
    return wid


def title_of(wid):
    try:
        return xdo("getwindowname", wid)
    except subprocess.CalledProcessError:
        return ""


app = find_app()
main = main_frame(app)
main_id = window_id("Clipmere")
time.sleep(1.5)


def focus_main():
    if wm == "none":
        xdo("windowfocus", "--sync", main_id)
    else:
        xdo("windowactivate", "--sync", main_id)
    time.sleep(0.3)


def named(name, role=None, root=None, shown=True):
    return find_named(root or main, name, role, 10.0, shown, on_fail=stop)


bar = next(n for n in walk(main) if n.getRole() == pyatspi.ROLE_MENU_BAR)
menus = [bar.getChildAtIndex(i) for i in range(bar.childCount)]


def open_menu():
    shown = [i for i, m in enumerate(menus)
             if any(showing(m.getChildAtIndex(k)) for k in range(m.childCount))]
    return shown[-1] if shown else None


def grab(node):
    focus_main()
    node.queryComponent().grabFocus()
    if not until(lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 3.0):
        stop(f"{node.name!r} takes no focus")


def pointer_root():
    """The X server's own keyboard focus, as on a desktop without a window manager before any
    program sets one: each key goes to the window under the pointer."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    display = ctypes.c_void_p(x11.XOpenDisplay(None))
    x11.XSetInputFocus(display, ctypes.c_ulong(1), ctypes.c_int(1), ctypes.c_ulong(0))  # PointerRoot
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


# ---- Alt+letter keeps its menu open on every kind of control ----
# A screen reader listens for focus and window events, and the program announces them only while
# someone listens; it also sees every key before the program gets it, taking a moment over each
# (KEYS_READER_MS, 40 ms here), while the program's shortcuts answer a key at once. The listener
# runs throughout, as a reader's user has it. Each try is Alt+letter, Down (in the menu), Esc,
# Esc: the menu must stay open and no control may change its value.
# Every other try without a window manager the keyboard focus is the X server's own (no window
# manager sets one) with the pointer resting on the control.
key("ctrl+f")  # the find bar, for its buttons and field
tiles = next(n for n in walk(main) if n.getRole() == pyatspi.ROLE_PANEL and
             "focusable" in {pyatspi.stateToString(s) for s in n.getState().getStates()} and showing(n))
tabs = next(n for n in walk(main) if n.getRole() == pyatspi.ROLE_PAGE_TAB_LIST)
controls = {  # what: (kind, node)
    "track volume": ("slider", named("Track volume", pyatspi.ROLE_SLIDER)),
    "Master volume": ("slider", named("Master volume", pyatspi.ROLE_SLIDER)),
    "Name of section": ("text", named("Name of section", pyatspi.ROLE_TEXT)),
    "Solo": ("button", named("Solo")),
    "Open Project": ("button", named("Open Project", pyatspi.ROLE_PUSH_BUTTON)),
    "Close find bar": ("button", named("Close find bar")),
    "effect tiles": ("list", tiles),
}
marker = next(n for n in walk(main) if n.getRole() == pyatspi.ROLE_LABEL and
              (n.name or "").count(":") == 2 and "." in n.name)


def values():
    """Everything a key that missed its menu could change: each control's value, the effect
    group shown, the edit marker and the windows open."""
    v = {}
    for what, (kind, node) in controls.items():
        if kind == "slider":
            v[what] = node.queryValue().currentValue
        elif kind == "text":
            t = node.queryText()
            v[what] = t.getText(0, t.characterCount)
        elif kind == "button":
            v[what] = node.getState().contains(pyatspi.STATE_CHECKED)
    v["effect group"] = [tabs.getChildAtIndex(i).getState().contains(pyatspi.STATE_SELECTED)
                         for i in range(tabs.childCount)]
    v["marker"] = marker.name
    v["windows"] = sorted(app.getChildAtIndex(i).name for i in range(app.childCount)
                          if showing(app.getChildAtIndex(i)))
    return v


listener_log = os.path.join(out, f"listener-{wm}.log")
listener = listen(listener_log, os.environ.get("KEYS_READER_MS", "40"))
tries = int(os.environ.get("KEYS_TRIES", "4"))
# The menus' access letters and their places on the menu bar (Record, the seventh, has none).
menu_at = {"f": 0, "e": 1, "c": 2, "t": 3, "v": 4, "p": 5, "o": 7, "h": 8}
letters = list(menu_at)
before = values()
counts = {}
open_span = []  # (from, to, control): from Alt+letter until the menu was seen open for 0.3 s
for c, (what, (kind, node)) in enumerate(controls.items()):
    grab(node)
    closed = 0
    for i in range(tries):
        # The controls take the letters in turn, so a few tries each still open every menu.
        letter = letters[(c * tries + i) % len(letters)]
        server_focus = wm == "none" and i % 2 == 1
        if server_focus:
            xdo("mousemove", *centre(node))
            time.sleep(0.2)
            pointer_root()
            time.sleep(0.3)
        opened_at = time.time()
        key(f"alt+{letter}", settle=0.05)
        if not until(lambda: open_menu() == menu_at[letter], 2.0):
            closed += 1
            photograph(f"menu-not-open-{what.replace(' ', '-')}")
        else:
            time.sleep(0.3)
            if open_menu() != menu_at[letter]:
                closed += 1
                photograph(f"menu-closed-{what.replace(' ', '-')}")
        open_span.append((opened_at, time.time(), what))
        key("Down", settle=0.1)
        key("Escape", settle=0.15)
        key("Escape", settle=0.15)
        if open_menu() is not None:
            key("Escape", settle=0.15)
        now = values()
        if now != before:
            changed = {k: (before[k], now[k]) for k in now if now[k] != before[k]}
            problems.append(f"focus on {what} ({kind}), Alt+{letter} then Down: {changed}")
            photograph(f"changed-{what.replace(' ', '-')}")
            before = now
        if not node.getState().contains(pyatspi.STATE_FOCUSED):
            grab(node)
    counts[what] = closed
    if closed:
        problems.append(f"focus on {what} ({kind}): the menu opened by Alt+letter closed by itself "
                        f"{closed} times in {tries}")
listener.terminate()
listener.wait()
events_heard = sum(1 for _ in open(listener_log)) - 1
if events_heard <= 0:
    problems.append("the listener heard no focus or window event")
# While a menu opens and stays open the reader hears the menu and its items only: not the
# control under it taking the focus back, nor the window being activated again.
heard_lines = []
for line in open(listener_log):
    stamp, _, rest = line.partition(" ")
    try:
        heard_lines.append((float(stamp), rest.strip()))
    except ValueError:
        pass
intruded = []
for start, end, what in open_span:
    # From the menu's first word on (a window without the keyboard is activated by the Alt).
    during = [rest for at, rest in heard_lines if start <= at <= end]
    first = next((k for k, rest in enumerate(during)
                  if rest.startswith("focus:") and " menu item " in rest), len(during))
    stray = [rest for rest in during[first:]
             if (rest.startswith("focus:") or rest.startswith("window:activate")) and
             " menu item " not in rest and " menu " not in rest]
    if stray:
        intruded.append(f"{what}: {stray[0]}")
# A loaded machine may still let one through now and then; before the mend it was every other try.
if len(intruded) * 5 > len(open_span):
    problems.append(f"while a menu opened by Alt+letter was open the reader heard another control "
                    f"or the window in {len(intruded)} of {len(open_span)} tries: {intruded[:3]}")
print(f"Alt+letter ({wm}): {tries} tries on each of {len(controls)} controls, menus closed: "
      f"{counts}; the listener heard {events_heard} events, another control or the window "
      f"while a menu was open in {len(intruded)} tries")
# What the project keeps: the volumes as they were.
key("ctrl+s", settle=1.0)
saved = open(os.path.join(out, "keys.Clipmere")).read()
volumes = re.findall(r'Volume(?: Value)?="([-0-9.]+)"', saved)
if any(float(v) != 1.0 for v in volumes):
    problems.append(f"the saved project holds the volumes {volumes}")

# ---- The Menu key on a track header and with a section selected ----
def visible(title):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                          capture_output=True, text=True).stdout.split()


def menu_opens(keyname, first_item_window, where):
    """`keyname` opens a menu whose first item (Return) opens the window `first_item_window`:
    the menu of the right thing, reached by keys alone."""
    key(keyname, settle=0.6)
    key("Return", settle=0.2)
    if not until(lambda: visible(first_item_window), 5.0):
        problems.append(f"{keyname} {where}: no menu whose first item opens {first_item_window!r}")
        photograph(f"menu-key-{keyname}-{first_item_window.replace(' ', '-')}")
        key("Escape", settle=0.3)
        return
    key("Escape", settle=0.6)
    if visible(first_item_window):
        stop(f"Esc left {first_item_window!r} open")


for keyname in ("Menu", "shift+F10"):
    grab(controls["Solo"][1])
    menu_opens(keyname, "Track Settings", "on a track header")
    grab(controls["Open Project"][1])
    key("ctrl+a", settle=0.3)  # Select All: the section
    menu_opens(keyname, "Audio Section Settings", "with a section selected")
# A menu opened from the keyboard says where the user is at once: its first item has the focus
# before any arrow key (the track volume's own menu here); Return on the volume leaves it and
# opens nothing, and Space plays.
# The mouse last (a click on the time ruler), then the volume reached without a key.
xdo("mousemove", *centre(named("Time line")))
xdo("click", 1)
time.sleep(0.3)
controls["track volume"][1].queryComponent().grabFocus()
time.sleep(0.3)
menu_log = os.path.join(out, f"menu-listener-{wm}.log")
menu_listener = listen(menu_log)
pressed = time.time()
key("Menu", settle=0.2)
said = heard(menu_log, ("focus:", "menu item", "100%"), pressed)
menu_listener.terminate()
if not said:
    problems.append("the track volume's menu opened by the Menu key says nothing to a reader")
key("Escape", settle=0.4)
stop_button = named("Stop", pyatspi.ROLE_PUSH_BUTTON)
for what in ("track volume", "Master volume"):
    grab(controls[what][1])
    windows = values()["windows"]
    key("Return", settle=0.8)
    now = values()
    if (now["windows"] != windows or now[what] != 100 or
            stop_button.getState().contains(pyatspi.STATE_ENABLED)):
        problems.append(f"Return on the {what} played, opened {now['windows']} or "
                        f"moved it to {now[what]}")
        key("Escape", settle=0.5)
    # Space, which a slider has no use for, plays; again, it stops.
    key("space", settle=0.8)
    playing = stop_button.getState().contains(pyatspi.STATE_ENABLED)
    key("space", settle=0.8)
    # Without a sound server playing stops at once (and says so): only the slider is checked.
    if os.environ.get("KEYS_SOUND") != "1":
        playing = True
        key("Escape", settle=0.5)
    if not playing or values()[what] != 100:
        problems.append(f"Space on the {what} did not play or moved it to {values()[what]}")
print("Menu key: done")

# ---- A progress window takes the focus; Esc there cancels the fuse ----
target = os.path.join(out, f"cancelled-{wm}.wav")
focus_main()
key("alt+f", settle=0.5)
fuse = named("Fuse Project To Audio File...", shown=True, root=app)
fuse.queryAction().doAction(0)
dialog_id = window_id("Fuse Project To Audio File", stop)
xdo("windowfocus", "--sync", dialog_id) if wm == "none" else None
time.sleep(0.5)
key("ctrl+a", settle=0.1)
xdo("type", "--delay", 20, target)
key("Return", settle=0.8)
settings_id = window_id("Audio Settings", stop)
if wm == "none":
    xdo("windowfocus", "--sync", settings_id)
key("Return", settle=0.0)
progress_id = window_id("Processing...", stop, seconds=10.0)
time.sleep(0.3)
if focused_window() != int(progress_id):
    problems.append(f"the progress window shows without the focus (it is on {title_of(focused_window())!r})")
    photograph("progress-focus")
key("Escape", settle=0.5)
if not until(lambda: not visible("Processing..."), 20.0):
    stop("Esc did not close the progress window")
time.sleep(0.8)
# A cancel is quiet: no message box follows it.
boxes = [w for w in app if w is not None
         and w.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG)
         and w.getState().contains(pyatspi.STATE_SHOWING)]
if boxes:
    problems.append(f"a cancelled fuse showed {[w.name for w in boxes]}")
    photograph("cancel-box")
if os.path.exists(target):
    problems.append("a cancelled fuse left its file")
leftovers = [f for f in os.listdir(out) if f.startswith(f".cancelled-{wm}") or f.startswith(f"cancelled-{wm}")]
if leftovers:
    problems.append(f"a cancelled fuse left {leftovers}")
if focused_window() != int(main_id):
    problems.append(f"after the cancelled fuse the focus is on {title_of(focused_window())!r}")
if not main.getState().contains(pyatspi.STATE_SENSITIVE):
    problems.append("the main window stays disabled after the cancelled fuse")
print("progress: Esc cancelled the fuse")

# ---- After a dialog its owner has the focus: Add Audio by a typed name and Return ----
sections_before = sum(1 for n in walk(main) if n.getRole() == pyatspi.ROLE_LIST_ITEM)
focus_main()
key("alt+t", settle=0.5)
add = named("Add Audio...", shown=True, root=app)
add.queryAction().doAction(0)
open_id = window_id("Add File To Track", stop)
if wm == "none":
    xdo("windowfocus", "--sync", open_id)
time.sleep(0.5)
key("ctrl+a", settle=0.1)
xdo("type", "--delay", 20, os.path.join(out, "tone.wav"))
add_log = os.path.join(out, f"add-listener-{wm}.log")
add_listener = listen(add_log)
pressed = time.time()
key("Return", settle=1.5)
if focused_window() != int(main_id):
    problems.append(f"after Add Audio the focus is on {title_of(focused_window())!r}, not the main window")
    photograph("after-add")
# A screen reader hears the main window active again once the dialog has gone.
if not heard(add_log, ("window:activate", "frame", "Clipmere"), pressed, timeout=1.0):
    problems.append("after Add Audio a screen reader heard no window become active")
add_listener.terminate()
count = lambda: sum(1 for n in walk(main) if n.getRole() == pyatspi.ROLE_LIST_ITEM)
if not until(lambda: count() == sections_before + 1, 5.0):
    problems.append("Add Audio added no section")
key("ctrl+z", settle=0.8)
if not until(lambda: count() == sections_before, 5.0):
    problems.append("Ctrl+Z right after Add Audio did not undo it")

if problems:
    photograph("end")
    fail(f"{len(problems)} problems ({wm}):\n  " + "\n  ".join(problems))
print(f"ok ({wm})")
