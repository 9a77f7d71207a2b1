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


def find_named(root, name, role=None, timeout=30.0):
    """As atspi_reader's, with time for calls the busy editor answers late."""
    return atspi_reader.find_named(root, name, role, timeout)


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


def section_node(name):
    """The section's node; one walk of the window finds them all (a node that went away, a row
    rebuilt, is looked for again)."""
    node = sections.get(name)
    if node is not None and showing(node):
        return node
    for n in walk(main):
        try:
            if n.name and n.name.startswith("Section "):
                sections[n.name[len("Section "):]] = n
        except Exception:
            pass
    return sections.get(name)


def in_sight(node):
    """The centre of a section, scrolled into sight with the scroll bar's down arrow."""
    def extents(n):
        return patient(lambda: n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))

    x, y = patient(lambda: atspi_reader.centre(node, 0.3, 0.5))
    me = extents(main)
    bars = [n for n in walk(main) if role(n) == pyatspi.ROLE_SCROLL_BAR]
    for _ in range(40):
        if y < me.y + me.height - 60 or not bars:
            break
        bar = max(bars, key=lambda b: extents(b).height)
        be = extents(bar)
        xdotool("mousemove", be.x + be.width // 2, be.y + be.height - 4, "click", 1)
        time.sleep(0.2)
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
    node = wait_for(f"section {name}", lambda: section_node(name))
    x, y = in_sight(node)
    xdotool("mousemove", x, y, "click", "--repeat", 2, "--delay", 80, 1)
    dialog = atspi_reader.top_window(app, TITLE, 30, fail)
    xdotool("windowraise", atspi_reader.window_id(TITLE))
    time.sleep(0.5)
    return dialog


def spin(dialog, caption):
    return find_named(dialog, caption, pyatspi.ROLE_SPIN_BUTTON)


def value(node):
    try:
        node.clear_cache()
    except Exception:
        pass
    return patient(lambda: node.queryValue().currentValue)


def press_ok(dialog):
    """A click on OK, then the dialog must close."""
    ok = find_named(dialog, "OK", pyatspi.ROLE_PUSH_BUTTON)
    atspi_reader.click(ok, settle=0.5)
    if not atspi_reader.until(lambda: not showing(dialog), 15):
        subprocess.run(["import", "-window", "root", f"{out}/not-closed.png"], check=False)
        fail(f"{TITLE} stayed open after OK")
    time.sleep(0.3)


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
time.sleep(2.0)
undo_item = next((n for n in walk(main) if role(n) == pyatspi.ROLE_MENU_ITEM
                  and (patient(lambda: n.name) or "").startswith("Undo")), None)
if undo_item is None:
    fail("no Undo item in the Edit menu")

if phase == "type":
    for i, (rate, pitch, _, _) in enumerate(TABLE, 1):
        dialog = open_dialog(f"S{i}")
        # The focus starts on the text; Tab goes on to the preview button, the voice, the rate,
        # the rate's bar and the pitch.
        atspi_reader.keys(TITLE, "Tab", "Tab", "Tab", "ctrl+a")
        xdotool("type", "--delay", 60, "--", rate)
        atspi_reader.keys(TITLE, "Tab", "Tab", "ctrl+a")
        xdotool("type", "--delay", 60, "--", pitch)
        time.sleep(0.3)
        rate_box, pitch_box = spin(dialog, "Voice rate"), spin(dialog, "Pitch")
        if (value(rate_box), value(pitch_box)) != (float(rate), float(pitch)):
            fail(f"S{i}: the boxes read {value(rate_box)} and {value(pitch_box)} after typing {rate} and {pitch}")
        press_ok(dialog)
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
            dialog = open_dialog(f"S{i}")
            shown = {caption: value(find_named(dialog, caption, role))
                     for caption, role in (("Voice rate", pyatspi.ROLE_SPIN_BUTTON),
                                           ("Pitch", pyatspi.ROLE_SPIN_BUTTON),
                                           ("Voice rate slider", pyatspi.ROLE_SLIDER),
                                           ("Pitch slider", pyatspi.ROLE_SLIDER))}
            want = {"Voice rate": rate, "Pitch": pitch, "Voice rate slider": rate, "Pitch slider": pitch}
            if shown != want:
                fail(f"S{i}, opening {turn}: the dialog shows {shown}, not {want}")
            before = undo_caption()
            press_ok(dialog)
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
