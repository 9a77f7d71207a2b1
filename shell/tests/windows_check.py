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

from atspi_reader import find_app, press, walk

out = sys.argv[1]
shots = os.environ.get("CLIPMERE_SHOTS", "")
problems = []


def fail(message):
    print("FAIL:", message)
    subprocess.run(["import", "-window", "root", os.path.join(out, "failure.png")], check=False)
    sys.exit(1)


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find(root, name, role=None, timeout=10.0, shown=True):
    roles = role if isinstance(role, tuple) else (role,)
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(root):
            try:
                if n.name == name and (role is None or n.getRole() in roles) and (not shown or showing(n)):
                    return n
            except Exception:
                pass
        time.sleep(0.2)
    fail(f"nothing named {name!r}" + (f" with role {role}" if role else ""))


def activate(node):
    """Presses a control; a command that runs a modal window answers only when it closes."""
    try:
        press(node)
    except Exception:
        pass


def xdo(*args):
    return subprocess.run(["xdotool", *[str(a) for a in args]], capture_output=True, text=True).stdout


def centre(node, fx=0.5, fy=0.5):
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return int(x + w * fx), int(y + h * fy)


def click(node, fx=0.5, fy=0.5, modifier=None):
    x, y = centre(node, fx, fy)
    xdo("mousemove", x, y)
    time.sleep(0.1)
    if modifier:
        xdo("keydown", modifier)
    xdo("click", 1)
    if modifier:
        xdo("keyup", modifier)
    time.sleep(0.3)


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
        for n in walk(node):
            if n is not node and n.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_MENU_ITEM) \
                    and n.getState().contains(pyatspi.STATE_SELECTED):
                return n.name
        try:
            t = node.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return None
    return ""


def read_window(window, title, want=()):
    """Reads every shown control of a window and records what a screen reader could not say.
    `want` names controls the window must show. Returns {name: node}."""
    controls = {}
    lines = []
    for n in walk(window):
        if n is window or not showing(n):
            continue
        role = n.getRole()
        st = states(n)
        # Items of lists and menus are read through their list, cells through their table.
        inner = role in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_MENU_ITEM)
        if role not in CONTROLS and "focusable" not in st:
            continue
        where = f"{title}: {n.getRoleName()} {n.name!r}"
        if role in VAGUE:
            problems.append(f"{where} has no role a screen reader can use")
        if not n.name and not inner:
            label = [r for r in n.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
            problems.append(f"{where} has no name" + (" (it has a label)" if label else ""))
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
        if role in CHECKABLE and "checkable" not in st and role != pyatspi.ROLE_TOGGLE_BUTTON:
            problems.append(f"{where} does not say it can be checked")
        if not inner:
            controls.setdefault(n.name, n)
            shown = sorted(s for s in st if s in ("checked", "selected", "focused", "editable")
                           or s == "enabled")
            lines.append(f"  {n.getRoleName()} {n.name!r} value={value!r} "
                         f"{'' if 'enabled' in st else 'disabled '}{' '.join(s for s in shown if s != 'enabled')}")
    for name in want:
        if name not in controls:
            problems.append(f"{title}: no control named {name!r} (found {sorted(k for k in controls if k)})")
    # Radio buttons: exactly one of each group is checked.
    groups = {}
    for n in controls.values():
        if n.getRole() == pyatspi.ROLE_RADIO_BUTTON:
            groups.setdefault(n.parent, []).append("checked" in states(n))
    for members in groups.values():
        if len(members) > 1 and sum(members) != 1:
            problems.append(f"{title}: {sum(members)} of {len(members)} radio buttons read as checked")
    print(f"{title}: {len(lines)} controls")
    print("\n".join(lines))
    return controls


def toggles_read_their_state(controls, title):
    """Pressing an enabled check box flips the checked state the reader sees; pressing it again
    puts it back."""
    for name, n in controls.items():
        if n.getRole() != pyatspi.ROLE_CHECK_BOX or "enabled" not in states(n):
            continue
        before = "checked" in states(n)
        activate(n)
        time.sleep(0.2)
        after = "checked" in states(n)
        activate(n)
        time.sleep(0.2)
        if after == before or ("checked" in states(n)) != before:
            problems.append(f"{title}: check box {name!r} reads {before}, {after} after a press")


def top_window_id(title):
    for _ in range(50):
        ids = xdo("search", "--onlyvisible", "--name", f"^{title}$").split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def photograph(title):
    """The window at its default size, then shrunk to what it allows."""
    if not shots:
        return
    wid = top_window_id(title)
    if not wid:
        return
    stem = os.path.join(shots, title.replace(" ", "_").replace("/", "_"))
    time.sleep(0.3)
    subprocess.run(["import", "-window", wid, stem + "-default.png"], check=False)
    xdo("windowsize", wid, 1, 1)
    time.sleep(0.6)
    subprocess.run(["import", "-window", wid, stem + "-smallest.png"], check=False)
    size = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    w = [l.split()[-1] for l in size.splitlines() if "Width:" in l or "Height:" in l]
    print(f"shot {title}: smallest {'x'.join(w)}")


def dialog(title, timeout=10.0):
    return find(app, title, (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_ALERT),
                timeout=timeout)


def closed(title):
    for _ in range(50):
        if not any(n.name == title and showing(n) for n in app):
            return True
        time.sleep(0.1)
    return False


def visit(command, title, want=(), close="Cancel", toggle=True, then=None):
    """Opens a window by its menu item, reads it and closes it with the button `close`."""
    activate(items[command])
    window = dialog(title)
    time.sleep(0.4)
    controls = read_window(window, title, want)
    if toggle:
        toggles_read_their_state(controls, title)
    photograph(title)
    if then:
        then(window, controls)
    if close:
        activate(find(window, close, pyatspi.ROLE_PUSH_BUTTON))
        if not closed(title):
            fail(f"{title} stayed open after {close}")
    time.sleep(0.3)
    return window


app = find_app(fail)
main = find(app, "Clipmere", pyatspi.ROLE_FRAME, shown=False)
time.sleep(1.5)
items = {}
for n in walk(main):
    if n.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM):
        items.setdefault(n.name, n)

# Windows that need no selection.
visit("About Clipmere...", "About Clipmere", ("OK",), close="OK")
visit("Configure Clipmere...", "Configure Clipmere", ("OK", "Cancel", "Help"))
visit("Grid...", "Grid Settings")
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
# Two sections: Space Equally.
click(find(main, "Section A"), 0.5, 0.7, modifier="ctrl")
visit("Space Equally...", "Space Equally")
visit("Set Length...", "Set Length")

# Windows that add something: Cancel leaves the project as it was.
visit("Add Overlay...", "Overlay Settings")
visit("Fuse Project To Snapshot...", "Snapshot Settings")
visit("Audio Recorder...", "Audio Recorder", close="Close", toggle=False)
visit("Screen Recorder...", "Screen Recorder", close="Close", toggle=False)

if problems:
    print("\n".join(problems))
    fail(f"{len(problems)} things a screen reader cannot say")
print("every window reads")
