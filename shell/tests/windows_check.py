#!/usr/bin/python3
"""Opens the editor's dialogs as a user does (menu items, the mouse on a section, buttons) and
reads each one as a screen reader does: every shown control's name, role, value and states
(see e2e_windows.sh). argv[1] is the road's folder. With CLIPMERE_SHOTS set to a folder, each
window is also photographed at its default size and shrunk as far as it lets itself be."""
import os
import subprocess
import sys
import time

import pyatspi

from atspi_reader import centre, click, find_app, find_named, press, showing, until, walk, went_away

out = sys.argv[1]
# A command that runs a modal window answers only when the window closes: wait briefly for it.
pyatspi.setTimeout(700, 15000)
started = time.time()
shots = os.environ.get("CLIPMERE_SHOTS", "")
problems = []


def fail(message):
    print("FAIL:", message)
    for wid in xdo("search", "--onlyvisible", "--name", ".").split():
        print("  window", wid, xdo("getwindowname", wid).strip(), xdo("getwindowgeometry", wid).replace("\n", " "))
    subprocess.run(["import", "-window", "root", os.path.join(out, "failure.png")], check=False)
    sys.exit(1)


def find(root, name, role=None, timeout=10.0, shown=True):
    return find_named(root, name, role, timeout, shown, on_fail=fail)


def activate(node):
    """Presses a control; a command that runs a modal window answers only when it closes."""
    try:
        press(node)
    except Exception:
        pass


def xdo(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True).stdout


# What a control of each role must offer a screen reader beyond its name.
VALUED = (pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_PROGRESS_BAR)
TEXTS = (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY)
CHECKABLE = (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
CONTROLS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_TREE,
            pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PAGE_TAB_LIST,
            pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_MENU_ITEM,
            pyatspi.ROLE_LINK) + VALUED + TEXTS + CHECKABLE
# Roles that say nothing of what a control does.
VAGUE = (pyatspi.ROLE_UNKNOWN, pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL, pyatspi.ROLE_REDUNDANT_OBJECT,
         pyatspi.ROLE_INVALID, pyatspi.ROLE_CANVAS)


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def value_of(node):
    """The value a screen reader says for a control, or None when it offers none."""
    role = node.getRole()
    if role in VALUED:
        v = node.queryValue()
        return (v.currentValue, v.minimumValue, v.maximumValue)
    if role in TEXTS:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    if role == pyatspi.ROLE_COMBO_BOX:
        # A drop-down reads its current item as its name; what it is, its label says.
        return node.name
    return ""


def read_window(window, title, want=()):
    """Reads every shown control of a window and records what a screen reader could not say.
    `want` names controls the window must show. Returns {name: node}."""
    controls = {}
    lines = []

    def read(n):
        if n is window or not showing(n):
            return
        role = n.getRole()
        st = states(n)
        where = f"{title}: {n.getRoleName()} {n.name!r}"
        # Blanks that space a caption on the screen are not read (group titles, labels too).
        if n.name and n.name != n.name.strip():
            problems.append(f"{where} reads with its padding blanks")
        # A table's empty cell still says that it is empty.
        if role == pyatspi.ROLE_TABLE_CELL and not n.name:
            problems.append(f"{title}: a cell of {n.parent.name!r} says nothing")
        # Items of lists and menus are read through their list, cells through their table.
        inner = role in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_MENU_ITEM)
        if role not in CONTROLS and "focusable" not in st:
            return
        if role in VAGUE and not n.name:
            problems.append(f"{where} has no role a screen reader can use")
        labels = [r.getTarget(0).name for r in n.getRelationSet()
                  if r.getRelationType() == pyatspi.RELATION_LABELLED_BY and r.getNTargets()]
        # A scroll bar reads its orientation; its scroll area says what it scrolls.
        if not n.name and not inner and role != pyatspi.ROLE_SCROLL_BAR:
            problems.append(f"{where} has no name" + (" (it has a label)" if labels else ""))
        if role == pyatspi.ROLE_COMBO_BOX and not labels and not n.description:
            problems.append(f"{where}: a drop-down without a label reads only its current item")
        try:
            value = value_of(n)
        except NotImplementedError:
            value = None
        if role in VALUED:
            if value is None:
                problems.append(f"{where} offers no value")
            elif not value[1] <= value[0] <= value[2]:
                problems.append(f"{where} reads {value[0]} outside {value[1]}..{value[2]}")
        elif role in TEXTS and value is None:
            problems.append(f"{where} offers no text")
        elif role == pyatspi.ROLE_COMBO_BOX and value is None:
            problems.append(f"{where} reads no current item")
        if not inner:
            controls.setdefault(n.name, n)
            shown = sorted(s for s in st if s in ("checked", "selected", "focused", "editable")
                           or s == "enabled")
            label = f" label={labels[0]!r}" if labels else (f" description={n.description!r}"
                                                             if n.description else "")
            lines.append(f"  {n.getRoleName()} {n.name!r}{label} value={value!r} "
                         f"{'' if 'enabled' in st else 'disabled '}{' '.join(s for s in shown if s != 'enabled')}")

    for n in walk(window):
        try:
            read(n)
        except Exception as error:
            # A control that goes while it is read (its window rebuilt it) is not read: what is
            # left of the window still is.
            if not went_away(error):
                raise
            print(f"{title}: a control went away while it was read ({error})")

    for name in want:
        if name not in controls:
            problems.append(f"{title}: no control named {name!r} (found {sorted(k for k in controls if k)})")
    # Radio buttons: exactly one of each group is checked.
    groups = {}
    for n in controls.values():
        try:
            if n.getRole() == pyatspi.ROLE_RADIO_BUTTON:
                groups.setdefault(n.parent, []).append("checked" in states(n))
        except Exception as error:
            if not went_away(error):
                raise
    for members in groups.values():
        if len(members) > 1 and sum(members) != 1:
            problems.append(f"{title}: {sum(members)} of {len(members)} radio buttons read as checked")
    print(f"{title}: {len(lines)} controls ({time.time() - started:.1f} s)")
    print("\n".join(lines))
    return controls


def top_window_id(title):
    for _ in range(50):
        ids = xdo("search", "--onlyvisible", "--name", f"^{title}( — Clipmere)?$").split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def photograph(title):
    """The window at its default size, then at the smallest size it asks the window manager for
    (1 x 1 when it asks for none)."""
    if not shots:
        return
    wid = top_window_id(title)
    if not wid:
        return
    stem = os.path.join(shots, title.replace(" ", "_").replace("/", "_"))
    time.sleep(0.3)
    subprocess.run(["import", "-window", "root", "-crop", geometry(wid), stem + "-default.png"], check=False)
    hints = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    smallest = (1, 1)
    for line in hints.splitlines():
        if "minimum size" in line:
            w, h = line.split(":")[1].split(" by ")
            smallest = (max(1, int(w)), max(1, int(h)))
    xdo("windowsize", wid, *smallest)
    time.sleep(0.6)
    subprocess.run(["import", "-window", "root", "-crop", geometry(wid), stem + "-smallest.png"], check=False)
    print(f"shot {title}: smallest {smallest[0]}x{smallest[1]}")


def geometry(wid):
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    v = {}
    for line in info.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                v[key] = int(line.split(":")[1])
    return f"{v['Width']}x{v['Height']}+{v['Absolute upper-left X']}+{v['Absolute upper-left Y']}"


def dialog(title, timeout=10.0):
    """The shown top-level window titled `title` (windows are the application's children)."""
    end = time.time() + timeout
    while time.time() < end:
        for i in range(app.childCount):
            n = app.getChildAtIndex(i)
            try:
                if n is not None and n.name == title and showing(n):
                    return n
            except Exception:
                pass
        time.sleep(0.1)
    fail(f"no window {title!r}")


def closed(title):
    for _ in range(50):
        if not any(n is not None and n.name == title and showing(n) for n in app):
            return True
        time.sleep(0.1)
    return False


def visit(command, title, want=(), close="Cancel", then=None, target=None):
    """Opens a window by its menu item (after naming the file `target` in the file dialog the
    command asks with first), reads it and closes it with the button `close`."""
    activate(items[command])
    if target:
        dialog(command.rstrip("."))
        time.sleep(0.5)
        xdo("type", "--delay", "10", os.path.join(out, target))
        xdo("key", "Return")
    window = dialog(title)
    time.sleep(0.4)
    controls = read_window(window, title, want)
    photograph(title)
    if then:
        then(window, controls)
    if close:
        activate(find(window, close, pyatspi.ROLE_PUSH_BUTTON))
        if not closed(title):
            fail(f"{title} stayed open after {close}")
    time.sleep(0.3)
    if not showing(main):
        fail(f"the main window went away with {title}")
    return window


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def picture(node):
    """The node's pixels on the screen."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "rgb:-"],
                          capture_output=True).stdout


def turn_check_boxes(title, warned=()):
    """Turns every check box of the window each way a user has: a screen reader's Toggle, Space
    with the focus on the box, and a mouse click. Each turn must answer at once, change the
    state the reader reads and be drawn. Unchecking a box of `warned` brings up a warning,
    which is read and closed with its OK the same way; the window must go on working after."""
    def run(window, controls):
        wid = top_window_id(title)
        for box in [n for n in controls.values() if n.getRole() == pyatspi.ROLE_CHECK_BOX]:
            for road in ("reader", "keyboard", "mouse"):
                where = f"{title}: {box.name!r} by the {road}"
                # The focus frame and the hover light are drawn before the picture is taken.
                if road == "keyboard":
                    xdo("windowfocus", "--sync", wid)
                    box.queryComponent().grabFocus()
                    if not until(lambda: box.getState().contains(pyatspi.STATE_FOCUSED)):
                        problems.append(f"{where}: the box does not take the focus")
                elif road == "mouse":
                    xdo("mousemove", *centre(box, 0.05))
                time.sleep(0.3)
                was, drawn = checked(box), picture(box)
                if road == "reader":
                    action = box.queryAction()
                    names = [action.getName(i).lower() for i in range(action.nActions)]
                    if "toggle" not in names:
                        problems.append(f"{where}: no Toggle action ({names})")
                        continue
                    began = time.time()
                    try:
                        action.doAction(names.index("toggle"))
                    except Exception as e:
                        problems.append(f"{where}: the action got no answer ({e})")
                    if time.time() - began > 3:
                        problems.append(f"{where}: the action answered after {time.time() - began:.1f} s")
                elif road == "keyboard":
                    xdo("key", "space")
                else:
                    xdo("click", 1)
                if box.name in warned and was:
                    warning = dialog("Clipmere")
                    read_window(warning, f"{title} warning", ("OK",))
                    ok = find(warning, "OK", pyatspi.ROLE_PUSH_BUTTON)
                    if road == "reader":
                        activate(ok)
                    elif road == "keyboard":
                        xdo("windowfocus", "--sync", top_window_id("Clipmere"))
                        xdo("key", "Return")
                    else:
                        click(ok)
                    if not closed("Clipmere"):
                        fail(f"{where}: the warning stayed open")
                if not until(lambda: checked(box) != was):
                    problems.append(f"{where}: still reads {'checked' if was else 'unchecked'}")
                elif not until(lambda: picture(box) != drawn):
                    problems.append(f"{where}: the change was not drawn")
    return run


app = find_app(fail)
main = find(app, "windows - Clipmere", pyatspi.ROLE_FRAME, shown=False)
time.sleep(1.5)
subprocess.run(["import", "-window", "root", os.path.join(out, "start.png")], check=False)
bar = next((main.getChildAtIndex(i) for i in range(main.childCount)
            if main.getChildAtIndex(i).getRole() == pyatspi.ROLE_MENU_BAR), main)
items = {}
for n in walk(bar):
    if n.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM):
        items.setdefault(n.name, n)

# The track headers from the keyboard: Tab reaches each track's name, S, M and volume in turn,
# each read with a name and a role; Enter on a name opens its settings (and, at the end, when
# the project may change, Space presses S).
def header_controls():
    controls = []
    for track in ("Sound", "Pictures"):
        row = find(main, f"Track {track}")
        parts = {n.name: n for n in walk(row) if showing(n)}
        for name in (track, "Solo", "Mute", "Track volume"):
            if name not in parts:
                fail(f"track {track}: no control named {name!r} ({sorted(k for k in parts if k)})")
            node = parts[name]
            if node.getRole() in VAGUE:
                problems.append(f"track {track}: {name!r} reads as {node.getRoleName()}")
            controls.append((f"{track} {name}", node))
    return controls


headers = header_controls()
xdo("windowfocus", "--sync", top_window_id("windows - Clipmere"))
reached = []
for _ in range(150):
    xdo("key", "Tab")
    time.sleep(0.05)
    for label, node in headers:
        if label not in reached and node.getState().contains(pyatspi.STATE_FOCUSED):
            reached.append(label)
    if len(reached) == len(headers):
        break
if reached != [label for label, _ in headers]:
    fail(f"Tab reached the track headers' controls as {reached}")
name = headers[4][1]
name.queryComponent().grabFocus()
until(lambda: name.getState().contains(pyatspi.STATE_FOCUSED))
subprocess.run(["import", "-window", "root", os.path.join(out, "header-focus.png")], check=False)
xdo("key", "Return")
settings = dialog("Track Settings")
read_window(settings, "Track Settings from the keyboard")
activate(find(settings, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
if not closed("Track Settings"):
    fail("Track Settings stayed open after Cancel")
print(f"Tab reached {len(reached)} track header controls")

# Windows that need no selection.
visit("About Clipmere...", "About Clipmere", ("OK",), close="OK")
visit("Configure Clipmere...", "Configure Clipmere", ("OK", "Cancel", "Help"),
      then=turn_check_boxes("Configure Clipmere", warned=("DirectX software emulation mode",)))
visit("Grid...", "Grid Settings", then=turn_check_boxes("Grid Settings"))
visit("Project Settings...", "Project Options")
visit("Playback Settings...", "Playback Settings")
visit("Move Marker...", "Move Marker")
visit("Collect All Files In Project...", "Collect All Files In Project")

# With one section chosen by the mouse: its settings and Move.
click(find(main, "Section A"), 0.5, 0.7)
visit("Track Settings...", "Track Settings")
visit("Section Settings...", "Audio Section Settings")
click(find(main, "Section P"), 0.5, 0.7)
visit("Section Settings...", "Image Settings")


def bad_time(window, controls):
    """A time the parser refuses: the message box says why, read as a screen reader does."""
    edits = [n for n in controls.values() if n.getRole() in TEXTS and "editable" in states(n)]
    if not edits:
        problems.append("Move: no editable time box")
        return
    edit = edits[0]
    edit.queryEditableText().setTextContents("abc")
    activate(find(window, "OK", pyatspi.ROLE_PUSH_BUTTON))
    box = dialog("Clipmere")
    read_window(box, "message box", ("OK",))
    if "entry error" not in (box.description or "") and not any("entry error" in (n.name or "")
                                                            for n in walk(box)):
        problems.append(f"the message box does not read its text ({box.description!r})")
    photograph("Clipmere")
    activate(find(box, "OK", pyatspi.ROLE_PUSH_BUTTON))
    time.sleep(0.3)


visit("Move...", "Move", then=bad_time)
# Two sections of one track: Space Equally.
click(find(main, "Section A"), 0.5, 0.7)
click(find(main, "Section B"), 0.5, 0.7, modifier="ctrl")
visit("Space Equally...", "Space Equally")

# Windows that add something: Cancel leaves the project as it was.
visit("Add Overlay...", "Overlay Settings")
visit("Fuse Project To Snapshot...", "Snapshot Settings", target="still.png")
visit("Fuse Project To Audio File...", "Audio Settings", target="fused.wav")
# The video fuse goes through: OK in its settings (the 64 x 36 of an earlier session) writes it.
visit("Fuse Project To Video File...", "Video Settings - MP4 video", target="fused.mp4",
      close="OK")
if not until(lambda: os.path.exists(os.path.join(out, "fused.mp4")), 60):
    fail("Fuse Project To Video File wrote nothing")
# A WebM file: the title names the writer's format; Cancel writes nothing.
visit("Fuse Project To Video File...", "Video Settings - libavVideo", target="fused.webm")
if os.path.exists(os.path.join(out, "fused.webm")):
    fail("Cancel in the WebM Video Settings left a file")


def visit_recorder(command, title, strict=True):
    """A recorder opens, after a message box that says what it cannot use (no sound device)."""
    activate(items[command])
    end = time.time() + 15
    while time.time() < end:
        for i in range(app.childCount):
            n = app.getChildAtIndex(i)
            if n is None or not showing(n):
                continue
            if n.name == "Clipmere":
                read_window(n, f"{title} message box", ("OK",))
                activate(find(n, "OK", pyatspi.ROLE_PUSH_BUTTON))
                closed("Clipmere")
            elif n.name == title:
                time.sleep(0.4)
                before = len(problems)
                read_window(n, title)
                if not strict:
                    # Said, but not failed on: this window is being rebuilt.
                    print("\n".join(f"note: {p}" for p in problems[before:]))
                    del problems[before:]
                photograph(title)
                activate(find(n, "Close", pyatspi.ROLE_PUSH_BUTTON))
                if not closed(title):
                    fail(f"{title} stayed open")
                return
        time.sleep(0.1)
    fail(f"{command} opened nothing")


visit_recorder("Audio Recorder...", "Audio Recorder")
visit_recorder("Screen Recorder...", "Screen Recorder")

solo = headers[1][1]
xdo("windowfocus", "--sync", top_window_id("windows - Clipmere"))
solo.queryComponent().grabFocus()
until(lambda: solo.getState().contains(pyatspi.STATE_FOCUSED))
xdo("key", "space")
if not until(lambda: checked(solo)):
    problems.append("Space on the focused Solo did not press it")

if problems:
    print("\n".join(problems))
    fail(f"{len(problems)} things a screen reader cannot say")
print("every window reads")
