#!/usr/bin/python3
"""Speech Section Settings as a user meets it (see e2e_speechsettings.sh). argv[1] is the road's
folder; SPEECH_PHASE says which half runs.
"type": each section's settings opened with a double click, the rate and the pitch typed with the
keyboard, OK clicked; Save Project (Ctrl+S) writes the whole numbers nearest to the typed values.
"unchanged": the saved project opened again; each section's dialog shows its stored values in
the spin boxes and on the bars, and OK without a change, twice, records no undo step; the file
saved after holds the same values.
Alt+F4 ends both halves."""
import os
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import pyatspi

import atspi_reader
from atspi_reader import fail, find_app, main_frame, patient, showing, walk

out = sys.argv[1]
project = os.path.join(out, "speech.Clipmere")
phase = os.environ.get("SPEECH_PHASE", "type")
pyatspi.setTimeout(700, 15000)
TITLE = "Speech Section Settings"


def role(node):
    try:
        return patient(node.getRole)
    except Exception:
        return None

# (typed rate, typed pitch, stored rate, stored pitch), one section each, S1 to S8.
TABLE = [
    ("-10", "-10", -10, -10),
    ("-5", "-5", -5, -5),
    ("-1", "-1", -1, -1),
    ("0", "0", 0, 0),
    ("3", "3", 3, 3),
    ("10", "10", 10, 10),
    ("-2.6", "-4.5", -3, -5),
    ("-0.4", "-25", 0, -25),
]


def xdotool(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=False)


def wait_for(what, test, timeout=30.0):
    return atspi_reader.wait_for(what, test, out, fail, timeout)


def stored():
    """Each section's (VoiceRate, VoicePitch) in the saved file, by name."""
    values = {}
    for s in ET.parse(project).getroot().iter("Section"):
        values[s.get("Name")] = (int(s.get("VoiceRate", "0")), int(s.get("VoicePitch", "0")))
    return values


sections = {}
scroll_bar = []


def look_over_main():
    """One walk of the main window (its menus left out: they hold more nodes than the rest) for
    the sections' nodes and the track view's scroll bar."""
    bars = []
    for n in walk(main, skip=(pyatspi.ROLE_MENU_BAR,)):
        try:
            if n.name and n.name.startswith("Section "):
                sections[n.name[len("Section "):]] = n
            elif role(n) == pyatspi.ROLE_SCROLL_BAR:
                bars.append(n)
        except Exception:
            pass
    if bars:
        scroll_bar[:] = [max(bars, key=lambda b: extents(b).height)]


def section_node(name):
    """The section's node; one walk of the window finds them all (a node that went away, a row
    rebuilt, is looked for again)."""
    node = sections.get(name)
    if node is not None and showing(node):
        return node
    look_over_main()
    return sections.get(name)


def extents(n):
    return patient(lambda: n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))


def in_sight(node):
    """The centre of a section, scrolled into sight with the scroll bar's down arrow; each
    press waits for the section to move."""
    x, y = patient(lambda: atspi_reader.centre(node, 0.3, 0.5))
    me = extents(main)
    for _ in range(40):
        if y < me.y + me.height - 60:
            break
        if not scroll_bar:
            look_over_main()
        if not scroll_bar:
            break
        be = extents(scroll_bar[0])
        xdotool("mousemove", be.x + be.width // 2, be.y + be.height - 4, "click", 1)
        before = y
        atspi_reader.until(lambda: patient(lambda: atspi_reader.centre(node, 0.3, 0.5))[1] != before, 2)
        x, y = patient(lambda: atspi_reader.centre(node, 0.3, 0.5))
    return x, y


def undo_caption():
    """The Edit menu's Undo item as it reads now ("Undo " + the newest step's name)."""
    try:
        undo_item.clear_cache()
    except Exception:
        pass
    return patient(lambda: undo_item.name)


def open_dialog(name):
    """The section's settings opened with a double click: the dialog and its controls, found in
    one walk (OK, the boxes and the bars by their names)."""
    node = wait_for(f"section {name}", lambda: section_node(name))
    x, y = in_sight(node)
    xdotool("mousemove", x, y, "click", "--repeat", 2, "--delay", 80, 1)
    dialog = atspi_reader.top_window(app, TITLE, 30, fail)
    wid = atspi_reader.window_id(TITLE)
    xdotool("windowraise", wid)
    wanted = {("OK", pyatspi.ROLE_PUSH_BUTTON), ("Voice rate", pyatspi.ROLE_SPIN_BUTTON),
              ("Pitch", pyatspi.ROLE_SPIN_BUTTON), ("Voice rate slider", pyatspi.ROLE_SLIDER),
              ("Pitch slider", pyatspi.ROLE_SLIDER)}
    found = {}

    def every_control():
        # The voice list's hundred items are left out of the walk.
        for n in walk(dialog, skip=(pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST, pyatspi.ROLE_MENU)):
            try:
                key = (n.name, role(n))
                if key in wanted and key[0] not in found and showing(n):
                    found[key[0]] = n
                    if len(found) == len(wanted):
                        return True
            except Exception:
                pass
        return False

    wait_for(f"the controls of {TITLE} for {name}", every_control)
    return dialog, wid, found


def value(node):
    try:
        node.clear_cache()
    except Exception:
        pass
    return patient(lambda: node.queryValue().currentValue)


def press_ok(dialog, controls):
    """A click on OK, then the dialog must close. The section takes the settings before the
    editor answers again (on the window thread, right after the dialog ends)."""
    atspi_reader.click(controls["OK"], settle=0)
    if not atspi_reader.until(lambda: not showing(dialog), 15):
        subprocess.run(["import", "-window", "root", f"{out}/not-closed.png"], check=False)
        fail(f"{TITLE} stayed open after OK")


def save():
    before = os.stat(project).st_mtime_ns
    atspi_reader.keys(patient(lambda: main.name), "ctrl+s", settle=0.5)
    if not atspi_reader.until(lambda: os.stat(project).st_mtime_ns != before, 20):
        fail("Ctrl+S did not write the project")
    time.sleep(0.5)


def expect_file(what):
    values = stored()
    for i, (_, _, rate, pitch) in enumerate(TABLE, 1):
        if values.get(f"S{i}") != (rate, pitch):
            fail(f"{what}: S{i} is saved with rate and pitch {values.get(f'S{i}')}, not {(rate, pitch)}")


app = find_app()
main = main_frame(app, fail, 60)
# Every row in sight: the window fills the screen (there is no window manager to do it).
wid = atspi_reader.window_id(patient(lambda: main.name))
xdotool("windowmove", wid, 0, 0)
xdotool("windowsize", wid, 1900, 1060)
atspi_reader.until(lambda: (extents(main).width, extents(main).height) == (1900, 1060), 10)
menus = next((n for n in walk(main) if role(n) == pyatspi.ROLE_MENU_BAR), main)
undo_item = next((n for n in walk(menus) if role(n) == pyatspi.ROLE_MENU_ITEM
                  and (patient(lambda: n.name) or "").startswith("Undo")), None)
if undo_item is None:
    fail("no Undo item in the Edit menu")

if phase == "type":
    for i, (rate, pitch, _, _) in enumerate(TABLE, 1):
        dialog, dialog_wid, controls = open_dialog(f"S{i}")
        # The focus starts on the text; Tab goes on to the preview button, the voice, the rate,
        # the rate's bar and the pitch. The keys reach the dialog in the order given.
        xdotool("windowfocus", "--sync", dialog_wid, "key", "--delay", 80, "Tab", "Tab", "Tab", "ctrl+a")
        xdotool("type", "--delay", 60, "--", rate)
        xdotool("key", "--delay", 80, "Tab", "Tab", "ctrl+a")
        xdotool("type", "--delay", 60, "--", pitch)
        rate_box, pitch_box = controls["Voice rate"], controls["Pitch"]
        typed = (float(rate), float(pitch))
        if not atspi_reader.until(lambda: (value(rate_box), value(pitch_box)) == typed, 10):
            fail(f"S{i}: the boxes read {value(rate_box)} and {value(pitch_box)} after typing {rate} and {pitch}")
        press_ok(dialog, controls)
        if undo_caption().strip() == "Undo":
            fail(f"S{i}: the change recorded no undo step (Undo reads {undo_caption()!r})")
        print(f"S{i}: typed rate {rate} and pitch {pitch}")
    save()
    expect_file("after typing")
    print("saved:", stored())
else:
    expect_file("as opened")
    for i, (_, _, rate, pitch) in enumerate(TABLE, 1):
        for turn in (1, 2):
            dialog, _, controls = open_dialog(f"S{i}")
            want = {"Voice rate": rate, "Pitch": pitch, "Voice rate slider": rate, "Pitch slider": pitch}

            def shown_values():
                return {caption: value(controls[caption]) for caption in want}

            shown = {}
            if not atspi_reader.until(lambda: shown.update(shown_values()) or shown == want, 5):
                fail(f"S{i}, opening {turn}: the dialog shows {shown}, not {want}")
            before = undo_caption()
            press_ok(dialog, controls)
            after = undo_caption()
            if after != before:
                fail(f"S{i}, OK {turn} without a change: Undo read {before!r}, now {after!r}")
        print(f"S{i}: rate {rate} and pitch {pitch} shown, OK twice records nothing ({after!r})")
    save()
    expect_file("after OK without a change")
    print("saved again:", stored())

# Quit with the keyboard; nothing is left to save.
atspi_reader.keys(patient(lambda: main.name), "alt+F4", settle=0.5)
end = time.time() + 30
while time.time() < end:
    try:
        shown = [app.getChildAtIndex(i) for i in range(app.childCount)]
        shown = [w for w in shown if w is not None and showing(w)]
    except Exception:
        shown = []
    if not shown:
        break
    for w in shown:
        if w.name != main.name:
            fail(f"{w.name!r} asks something on the way out")
    time.sleep(0.3)
