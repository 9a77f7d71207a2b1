#!/usr/bin/python3
"""The editors' windows through AT-SPI, the keyboard and the mouse (see e2e_a11y_editors.sh);
argv[1] is the road's folder."""
import os
import re
import subprocess
import sys
import time

import pyatspi

import atspi_reader
from atspi_reader import find_app, showing, walk, xdo

out = sys.argv[1]
transcript = open(os.path.join(out, "transcript.txt"), "w", encoding="utf-8")
found_faults = []


def fail(message):
    print("FAIL:", message)
    transcript.flush()
    subprocess.run(["import", "-window", "root", os.path.join(out, "failure.png")], check=False)
    sys.exit(1)

def window_id(title):
    return atspi_reader.window_id(title, fail, 10.0)


def keys(title, *names):
    atspi_reader.keys(title, *names, on_fail=fail, settle=0.3)


def find(root, name, role=None, timeout=10.0):
    return atspi_reader.find_named(root, name, role, timeout, on_fail=fail)


def dialog(title, timeout=30.0):
    return atspi_reader.raise_dialog(app, title, timeout, fail)


def gone(node, timeout=10.0):
    atspi_reader.wait_gone(node, timeout, fail)


def click(node, fx=0.5, fy=0.5, count=1):
    atspi_reader.click(node, fx, fy, count)


def photograph(title, tag):
    """The window at its opening size and at its smallest, as PNG files in the road's folder."""
    win = window_id(title)
    time.sleep(1.5)
    subprocess.run(["import", "-window", win, os.path.join(out, f"{tag}-default.png")], check=True)
    hints = subprocess.run(["xprop", "-id", win, "WM_NORMAL_HINTS"], capture_output=True,
                           text=True).stdout
    size = subprocess.run(["xdotool", "getwindowgeometry", win], capture_output=True, text=True).stdout
    found = re.search(r"minimum size: (\d+) by (\d+)", hints)
    now = re.search(r"Geometry: (\d+)x(\d+)", size)
    if not found or not now:
        fail(f"{title}: no size hints ({hints!r})")
    w, h = int(found.group(1)), int(found.group(2))
    transcript.write(f"{title}: opens at {now.group(1)} x {now.group(2)}, smallest {w} x {h}\n")
    if (w, h) != (int(now.group(1)), int(now.group(2))):
        xdo("windowsize", "--sync", win, w, h)
        time.sleep(0.6)
        subprocess.run(["import", "-window", win, os.path.join(out, f"{tag}-smallest.png")], check=True)
        xdo("windowsize", "--sync", win, now.group(1), now.group(2))
        time.sleep(0.4)


# Roles a control may have, and the controls whose value a screen reader reads as a number.
CONTROL_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
                 pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
                 pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_LIST,
                 pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE,
                 pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_PAGE_TAB_LIST, pyatspi.ROLE_CANVAS, pyatspi.ROLE_IMAGE,
                 pyatspi.ROLE_PANEL, pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_MENU_ITEM}
NUMERIC = {pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SCROLL_BAR}
# Parts of composite controls that take their names from their items (a list's rows, a combo
# box's pop-up list) or that only hold other controls.
ITEM_ROLES = {pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_MENU,
              pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM,
              pyatspi.ROLE_TABLE_COLUMN_HEADER, pyatspi.ROLE_TABLE_ROW_HEADER}


def inside_item_part(node, window):
    """Whether the node is part of a combo box (its pop-up list) or a list's row."""
    p = node.parent
    while p is not None and p != window:
        try:
            if p.getRole() in (pyatspi.ROLE_COMBO_BOX,):
                return True
        except Exception:
            return False
        p = p.parent
    return False


def value_of(node, role):
    if role in NUMERIC:
        v = node.queryValue()
        return f"{v.currentValue:g} in {v.minimumValue:g}..{v.maximumValue:g}"
    if role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY):
        return repr(node.queryText().getText(0, -1))
    if role == pyatspi.ROLE_COMBO_BOX:
        # A list box reads its choice as its name; what it is comes from its label.
        return repr(node.name)
    return ""


def label_of(node):
    for r in node.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(r.getNTargets()):
                target = r.getTarget(i)
                if target is not None and target.name:
                    return target.name.strip().rstrip(":").strip()
    return None


def audit(window, title, expect=()):
    """Reads every shown control of the window: each focusable one has a name and a control
    role, numbers read as values, combo boxes read their choice, check boxes and toggles say
    whether they are checked, and enabled agrees with sensitive. Writes what it read to the
    transcript; returns the controls by name."""
    time.sleep(0.4)
    transcript.write(f"== {title}\n")
    problems, controls = [], {}
    for n in walk(window):
        if n == window or not showing(n):
            continue
        try:
            role, states = n.getRole(), n.getState()
        except Exception:
            continue
        if role in ITEM_ROLES or inside_item_part(n, window):
            continue
        focusable = states.contains(pyatspi.STATE_FOCUSABLE)
        if role not in CONTROL_ROLES and not focusable:
            continue
        if role in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_PANEL, pyatspi.ROLE_IMAGE) \
                and not focusable:
            continue
        name = n.name
        label = label_of(n)
        if role == pyatspi.ROLE_COMBO_BOX:
            # Named by its label: its own name is its choice.
            name = label or ""
        what = f"{name!r} {n.getRoleName()}"
        if not name:
            problems.append(f"a {n.getRoleName()} without a name" +
                            (f" (it reads {n.name!r})" if n.name else ""))
        if focusable and role not in CONTROL_ROLES:
            problems.append(f"{what}: focusable, but its role says nothing")
        try:
            value = value_of(n, role)
        except NotImplementedError:
            value = None
        if value is None:
            problems.append(f"{what}: no value to read")
        if states.contains(pyatspi.STATE_ENABLED) != states.contains(pyatspi.STATE_SENSITIVE):
            problems.append(f"{what}: enabled and sensitive disagree")
        shown_states = [pyatspi.stateToString(s) for s in states.getStates()
                        if s in (pyatspi.STATE_CHECKED, pyatspi.STATE_ENABLED, pyatspi.STATE_FOCUSED,
                                 pyatspi.STATE_SELECTED, pyatspi.STATE_EXPANDED, pyatspi.STATE_EDITABLE)]
        transcript.write(f"  {what} value={value} states={','.join(shown_states)}\n")
        controls.setdefault(name, n)
    for name in expect:
        if name not in controls:
            problems.append(f"no control named {name!r} (read {sorted(k for k in controls if k)})")
    # Every window is read before the road fails, so that one run names every fault.
    found_faults.extend(f"{title}: {p}" for p in problems)
    transcript.write("".join(f"  FAULT {p}\n" for p in problems))
    transcript.flush()
    return controls


def focused(root):
    """The control that has the focus (a list's current row keeps its focused state after the
    list loses the focus, so rows count only when no control has it)."""
    rows = None
    for n in walk(root):
        try:
            if n.getState().contains(pyatspi.STATE_FOCUSED) and showing(n):
                if n.getRole() not in ITEM_ROLES:
                    return n
                rows = rows or n
        except Exception:
            pass
    return rows


def within(node, ancestor):
    p = node
    while p is not None:
        if p == ancestor:
            return True
        p = p.parent
    return False


def answer_question(button):
    """Answers the close question of a dialog with `button`."""
    box = None
    for _ in range(50):
        for n in walk(app):
            try:
                if n.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG) and showing(n) and any(
                        c.name == button and c.getRole() == pyatspi.ROLE_PUSH_BUTTON for c in walk(n)):
                    box = n
            except Exception:
                pass
        if box:
            break
        time.sleep(0.2)
    if box is None:
        fail(f"no question with {button!r}")
    click(find(box, button, pyatspi.ROLE_PUSH_BUTTON))


def pick_effect(title, effect, group=None):
    """In an "Add ... Effect" dialog: reads it, opens the effect's group with a double click,
    picks the effect with the mouse and presses Add."""
    add = dialog(title)
    audit(add, title, expect=("Add", "Cancel", "Help"))
    photograph(title, title.replace(" ", "_"))
    if group:
        click(find(add, group, (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_LIST_ITEM)),
              count=2)
    item = find(add, effect, (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_LIST_ITEM))
    button = find(add, "Add", pyatspi.ROLE_PUSH_BUTTON)
    for _ in range(5):
        click(item)
        if button.getState().contains(pyatspi.STATE_ENABLED):
            break
        time.sleep(0.5)
    else:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
        transcript.write(f"item at {item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)}\n"
                         + "\n".join(l for l in tree.splitlines() if "Effect" in l) + "\n")
        fail(f"{title}: a click on {effect!r} does not enable Add")
    click(button)
    gone(add)


def check_setting_rows(editor, title, setting):
    """The setting rows' editors sit in the tree under the settings list, and Tab goes from the
    list to them."""
    settings = find(editor, "Settings", (pyatspi.ROLE_LIST, pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE,
                                         pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_FILLER))
    editors = [n for n in walk(settings) if showing(n) and n.getRole() in (
        pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PUSH_BUTTON)]
    def named(n):
        return (label_of(n) or "") if n.getRole() == pyatspi.ROLE_COMBO_BOX else n.name
    names = [f"{named(n)!r} {n.getRoleName()}" for n in editors]
    transcript.write(f"  {title} setting rows: {names}\n")
    if not any(named(n).startswith(setting) for n in editors):
        fail(f"{title}: no editor for {setting!r} under the settings list (found {names})")
    # A click into the list's empty part below the rows focuses it; Tab goes on to the first
    # row's editor.
    click(settings, 0.5, 0.95)
    keys(title, "Tab")
    time.sleep(0.5)
    at = focused(editor)
    if at is None or not within(at, settings) or at.getRole() not in (
            pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PUSH_BUTTON,
            pyatspi.ROLE_TEXT):
        fail(f"{title}: Tab from the settings list goes to "
             f"{(at.name, at.getRoleName()) if at else None}, not to a row's editor")
    transcript.write(f"  Tab from the settings list: {at.name!r} {at.getRoleName()}\n")


def select_section(name):
    section = find(main, f"Section {name}")
    click(section, 0.5, 0.75)
    return section


app = find_app(fail)
main = find(app, "Clipmere", pyatspi.ROLE_FRAME, timeout=15)
title = main.name
time.sleep(2.0)

# ---- The effect bar ----
bar = find(main, "Effect toolbar")
audit(bar, "Effect toolbar", expect=("Close effect toolbar", "Shapes sample pictures"))

# ---- The audio effect editor: F5 on the selected audio section ----
select_section("A")
keys(title, "F5")
editor = dialog("Audio Effects")
audit(editor, "Audio Effects (empty)", expect=("Effects", "Add effect", "Presets", "Settings", "Graph",
                                               "OK", "Cancel", "Help"))
photograph("Audio Effects", "Audio_Effects-empty")
click(find(editor, "Add effect", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)))
pick_effect("Add Audio Effect", "Volume")
controls = audit(editor, "Audio Effects (Volume)")
check_setting_rows(editor, "Audio Effects", "Volume")
photograph("Audio Effects", "Audio_Effects")
# The graph generator from its button once the setting varies (its row's "varies" button), the
# preset name from the preset's "+".
varies = next((n for n in walk(editor) if showing(n) and (n.name or "").endswith(" varies")
               and n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
                                   pyatspi.ROLE_CHECK_BOX)), None)
if varies is None:
    fail("Audio Effects: no setting row has a \"varies\" button")
click(varies)
time.sleep(0.5)
generate = find(editor, "Generate shape", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON))
if not generate.getState().contains(pyatspi.STATE_ENABLED):
    fail(f"Audio Effects: {varies.name!r} did not enable the graph generator")
click(generate)
generator = dialog("Graph Generator")
audit(generator, "Graph Generator", expect=("OK", "Cancel"))
photograph("Graph Generator", "Graph_Generator")
click(find(generator, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
gone(generator)
click(find(editor, "Add preset", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)))
preset = dialog("Preset Name")
audit(preset, "Preset Name", expect=("OK", "Cancel"))
photograph("Preset Name", "Preset_Name")
click(find(preset, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
gone(preset)
click(find(editor, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
answer_question("No")
gone(editor)

# ---- The video effect editor: F5 on the selected picture section ----
select_section("P")
keys(title, "F5")
editor = dialog("Video Effects", timeout=20)
audit(editor, "Video Effects (empty)", expect=("Effects", "Add effect", "Settings", "Graph", "Preview",
                                               "OK", "Cancel"))
photograph("Video Effects", "Video_Effects-empty")
click(find(editor, "Add effect", (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)))
pick_effect("Add Video Effect", "Tint", "Colour, Brightness, and Transparency")
audit(editor, "Video Effects (Tint)")
check_setting_rows(editor, "Video Effects", "Tint")
photograph("Video Effects", "Video_Effects")
click(find(editor, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
answer_question("No")
gone(editor)

# ---- The effect setting list from the Effect menu ----
bar_menu = find(main, "Menu bar", pyatspi.ROLE_MENU_BAR)
titles = [bar_menu.getChildAtIndex(i) for i in range(bar_menu.childCount)]
effect_menu = [t for t in titles if t is not None and t.name == "Effect"]
if not effect_menu:
    fail("no Effect menu")
click(effect_menu[0])
click(find(main, "Select Graph Setting...", pyatspi.ROLE_MENU_ITEM))
chooser = dialog("Effect Setting List")
audit(chooser, "Effect Setting List", expect=("Effect settings", "OK", "Cancel"))
photograph("Effect Setting List", "Effect_Setting_List")
click(find(chooser, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
gone(chooser)

# ---- The caption editor: a double click on the caption section ----
captions = [n for n in walk(main) if n.name and n.name.startswith("Section ") and showing(n)
            and n.name not in ("Section A", "Section P")]
if not captions:
    fail(f"no caption section (sections: {[n.name for n in walk(main) if n.name.startswith('Section')]})")
# Selected by a click, opened with Options > Section Settings...
click(captions[0], 0.6, 0.6)
titles = [bar_menu.getChildAtIndex(i) for i in range(bar_menu.childCount)]
click([t for t in titles if t is not None and t.name == "Options"][0])
click(find(main, "Section Settings...", pyatspi.ROLE_MENU_ITEM))
caption = dialog("Caption", timeout=15)
audit(caption, "Caption", expect=("Caption text", "Font", "Text colour", "Bold (Ctrl+B)", "Row", "Column",
                                  "Zoom", "Display time (s)", "Resolution width", "Title bar colour",
                                  "Scrolling", "OK", "Cancel"))
photograph("Caption", "Caption")
# The tiles read as buttons that a reader can press.
for tile in ("Row", "Column"):
    node = find(caption, tile, pyatspi.ROLE_PUSH_BUTTON)
    action = node.queryAction()
    if "press" not in [action.getName(i).lower() for i in range(action.nActions)]:
        fail(f"the {tile} tile offers no Press")
transcript.write("== Caption: the tiles press\n")
# The group titles read without the blanks that space them on the screen.
padded = [n.name for n in walk(caption) if n.name and n.name != n.name.strip()]
if padded:
    fail(f"the caption editor reads names with padding blanks: {padded}")
# Its menu opened from the keyboard says its first item to a screen reader before any arrow key.
find(caption, "Caption text", (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)).queryComponent().grabFocus()
time.sleep(0.3)
log = os.path.join(out, "listener.log")
listener = atspi_reader.listen(log)
pressed = time.time()
keys("Caption", "Menu")
said = atspi_reader.heard(log, ("focus:", "menu item"), pressed)
listener.terminate()
if not said:
    fail("the caption editor's menu opened by the Menu key says nothing to a screen reader")
transcript.write(f"== Caption: the Menu key's menu says {said!r}\n")
keys("Caption", "Escape")
click(find(caption, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
gone(caption)

# ---- Audio Section Settings: the channel routing as a screen reader reads it ----
# Each input and output circle is a check box named for its channel whose description says
# what it is connected to; an input is checked while it is being connected, an output while it
# is connected to that input.
select_section("A")
titles = [bar_menu.getChildAtIndex(i) for i in range(bar_menu.childCount)]
click([t for t in titles if t is not None and t.name == "Options"][0])
click(find(main, "Section Settings...", pyatspi.ROLE_MENU_ITEM))
settings = dialog("Audio Section Settings", timeout=15)
audit(settings, "Audio Section Settings", expect=("Input (Front left) 1", "Input (Front right) 2",
                                                 "Output 1 (Front left)", "Output 2 (Front right)",
                                                 "OK", "Cancel"))
photograph("Audio Section Settings", "Audio_Section_Settings")


def circles():
    return {n.name: n for n in walk(settings)
            if showing(n) and (n.name or "").startswith(("Input ", "Output "))
            and n.getRole() != pyatspi.ROLE_LABEL}


def routing(tag, write=True):
    read = {}
    for name, n in sorted(circles().items()):
        checked = n.getState().contains(pyatspi.STATE_CHECKED)
        read[name] = (n.getRoleName(), checked, n.description)
        if write:
            transcript.write(f"  {tag}: {name!r} {n.getRoleName()} checked={checked} "
                             f"description={n.description!r}\n")
    return read


def wait_read(name, checked, description_part, tag):
    for _ in range(30):
        read = routing(tag, write=False)
        role, is_checked, description = read.get(name, (None, None, ""))
        if is_checked == checked and description_part in description:
            transcript.write(f"  {tag}: {name!r} {role} checked={is_checked} description={description!r}\n")
            return read
        time.sleep(0.2)
    fail(f"Audio Section Settings: {name!r} reads {read.get(name)} ({tag}), expected "
         f"checked={checked} and {description_part!r}")


read = routing("opened")
if len(read) != 16:
    fail(f"Audio Section Settings: {len(read)} channel circles read, expected 16")
wrong = [(k, v) for k, v in read.items() if v[0] != "check box" or not v[2].startswith(("Feeds ", "Fed by "))]
if wrong:
    fail(f"Audio Section Settings: circles that do not read as routing check boxes: {wrong}")
if not read["Input (Front left) 1"][2].startswith("Feeds output 1 (Front left)"):
    fail(f"Audio Section Settings: input 1 reads {read['Input (Front left) 1']}")
if read["Output 2 (Front right)"][2] != "Fed by input 2 (Front right)":
    fail(f"Audio Section Settings: output 2 reads {read['Output 2 (Front right)']}")
mixer_summary = [n.description for n in walk(settings) if n.name == "Channel connections"]
transcript.write(f"  mixer: {mixer_summary}\n")
if not any(d.startswith("Connections: input 1 to output 1") for d in mixer_summary):
    fail(f"Audio Section Settings: the mixer reads {mixer_summary}")
# Input 1 chosen with a click: it and its output read checked; a click on output 2 connects it.
click(circles()["Input (Front left) 1"])
wait_read("Input (Front left) 1", True, "Feeds output 1 (Front left)", "input 1 chosen")
wait_read("Output 1 (Front left)", True, "Fed by input 1", "input 1 chosen")
click(circles()["Output 2 (Front right)"])
wait_read("Output 2 (Front right)", True, "Fed by input 1 (Front left), 2 (Front right)", "output 2 connected")
wait_read("Input (Front left) 1", True, "Feeds output 1 (Front left), 2 (Front right)", "output 2 connected")
photograph("Audio Section Settings", "Audio_Section_Settings-connected")
click(find(settings, "Cancel", pyatspi.ROLE_PUSH_BUTTON))
gone(settings)

# ---- Menu items with a modal window answer a screen reader's press at once ----
# The press returns while the window is open (before, the reply waited for it to close).
menu_items = {}
for n in walk(main):
    try:
        if n.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM) and n.name:
            menu_items.setdefault(n.name, n)
    except Exception:
        pass
select_section("A")  # one section: Space Equally warns that it needs more
for item, title, close in (("Open Project...", "Open Project", "Cancel"),
                           ("Save Project As...", "Save Project As", "Cancel"),
                           ("Playback Settings...", "Playback Settings", "Cancel"),
                           ("Space Equally...", "Clipmere", "OK")):
    if item not in menu_items:
        fail(f"no menu item {item!r}")
    action = menu_items[item].queryAction()
    began = time.time()
    try:
        action.doAction(0)
    except Exception as e:
        fail(f"{item!r}: the press got no answer ({e})")
    took = time.time() - began
    if item == "Open Project...":
        # Selecting sections counts as a change: the save question comes first (itself
        # opened from the event loop); No goes on to the dialog and keeps the project.
        time.sleep(1.0)
        if any(n.getRole() == pyatspi.ROLE_ALERT and showing(n) for n in walk(app)):
            answer_question("No")
    if item == "Space Equally...":  # a message box, read as an alert
        window = find(app, title, (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG))
    else:
        window = dialog(title)
    transcript.write(f"{item!r}: the press answered in {took:.2f} s; {title!r} open\n")
    if took > 2.0:
        fail(f"{item!r}: the press took {took:.1f} s to answer")
    if item == "Space Equally...":
        texts = [n.name for n in walk(window)] + [n.description for n in walk(window)]
        if not any("more than one section" in (t or "") for t in texts):
            fail(f"Space Equally's warning reads {texts}")
    click(find(window, close, pyatspi.ROLE_PUSH_BUTTON))
    gone(window)

# The main window with the bar, for the tip over the tiles.
time.sleep(3.5)
subprocess.run(["import", "-window", window_id(title), os.path.join(out, "main-default.png")], check=True)
transcript.close()
if found_faults:
    fail("\n  ".join(found_faults))
print("read every editor window")
