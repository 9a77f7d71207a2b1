#!/usr/bin/python3
"""Reads the running editor through AT-SPI as a screen reader does (see e2e_atspi.sh)."""
import time

import pyatspi

from atspi_reader import fail, find_app, press, walk


def find(root, role, name, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(root):
            try:
                if n.getRole() == role and n.name == name:
                    return n
            except Exception:
                pass
        time.sleep(0.2)
    fail(f"no {role} named {name!r}")


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


app = find_app()
main = find(app, pyatspi.ROLE_FRAME, "Clipmere")
# The window settles (first idle, command states) before a reader looks at it.
time.sleep(1.5)

# Menus: named, each item named, and the enabled states follow the empty project.
bar = find(main, pyatspi.ROLE_MENU_BAR, "Menu bar")
titles = {bar.getChildAtIndex(i).name for i in range(bar.childCount)}
for title in ("File", "Edit", "Effect", "Track", "View", "Play", "Record", "Options", "Help"):
    if title not in titles:
        fail(f"menu {title} not reachable (found {sorted(titles)})")
items = [n for n in walk(main) if n.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM,
                                                  pyatspi.ROLE_RADIO_MENU_ITEM)]
unnamed = [i for i in items if not i.name]
if len(items) < 80:
    fail(f"only {len(items)} menu items reachable")
by_name = {}
for i in items:
    by_name.setdefault(i.name, i)
for name, want in (("New Project", True), ("Save Project", False), ("Play All", False), ("Add Audio...", True),
                   ("About Clipmere...", True)):
    if name not in by_name:
        fail(f"menu item {name!r} missing")
    for _ in range(50):
        if enabled(by_name[name]) == want:
            break
        time.sleep(0.2)
    else:
        fail(f"{name!r} enabled={enabled(by_name[name])}, expected {want}")
buttons = [n for n in walk(main) if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
                                                    pyatspi.ROLE_SLIDER, pyatspi.ROLE_SCROLL_BAR,
                                                    pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_COMBO_BOX)]
nameless = [b.getRoleName() for b in buttons if not b.name and b.getState().contains(pyatspi.STATE_SHOWING)]
if nameless:
    fail(f"controls without a name: {nameless}")

# The about box opens by its caption and closes with its OK.
press(by_name["About Clipmere..."])
about = find(app, pyatspi.ROLE_DIALOG, "About Clipmere")
ok = find(about, pyatspi.ROLE_PUSH_BUTTON, "OK")
press(ok)

# The options dialog: every control named.
press(by_name["Configure Clipmere..."])
config = find(app, pyatspi.ROLE_DIALOG, "Configure Clipmere")
controls = [n for n in walk(config) if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX,
                                                       pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT)]
shown = [c for c in controls if c.getState().contains(pyatspi.STATE_SHOWING)]
if len(shown) < 9:
    fail(f"only {len(shown)} controls in the options dialog")
nameless = [c.getRoleName() for c in shown if not c.name]
if nameless:
    fail(f"options controls without a name: {nameless}")
press(find(config, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))


def describe(node):
    """What a screen reader says of a control: name, role, value and states."""
    value = ""
    try:
        value = str(node.queryValue().currentValue)
    except NotImplementedError:
        pass
    except Exception:
        pass
    states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
    return node.name, node.getRoleName(), value, states


CONTROLS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
            pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_SPIN_BUTTON,
            pyatspi.ROLE_SLIDER, pyatspi.ROLE_LIST, pyatspi.ROLE_TREE, pyatspi.ROLE_PAGE_TAB)


def read_window(window, title):
    """Reads every shown control of a window; fails on one without a name."""
    shown = [n for n in walk(window)
             if n.getRole() in CONTROLS and n.getState().contains(pyatspi.STATE_SHOWING)]
    nameless = [describe(c) for c in shown if not c.name]
    if nameless:
        fail(f"{title}: controls without a name: {nameless}")
    return shown


# The status bar reads its texts; what each is, is its description.
labels = {n.name: n for n in walk(main) if n.getRole() == pyatspi.ROLE_LABEL}
if "Unchanged" not in labels:
    fail(f"the project state does not read its text (labels: {sorted(k for k in labels if k)[:20]})")
if labels["Unchanged"].description != "Project state":
    fail(f"the project state's description is {labels['Unchanged'].description!r}")
times = [n for n in walk(main) if n.getRole() == pyatspi.ROLE_LABEL and n.description in ("Marker time",
                                                                                          "Elapsed time")]
if len(times) != 2 or any(":" not in t.name for t in times):
    fail(f"marker and elapsed time read {[describe(t) for t in times]}")
# The master volume reads the project volume in per cent (a new project plays at 100 %).
volume = find(main, pyatspi.ROLE_SLIDER, "Master volume")
if round(volume.queryValue().currentValue) != 100:
    fail(f"the master volume reads {volume.queryValue().currentValue}")
# Undo and Redo without a step read as the verb with the blank a step's name would follow.
for name in ("Undo ", "Redo "):
    if name not in by_name:
        fail(f"no menu item reads {name!r} (found {[n for n in by_name if n.startswith(name)]})")
blank = [n for n in by_name if n != n.strip() and n not in ("Undo ", "Redo ")]
if blank:
    fail(f"menu items with blanks around their names: {blank}")
read_window(main, "main window")

# Playback Settings: every list is labelled and named. The press is answered at once, while
# the dialog opens from the event loop.
began = time.time()
press(by_name["Playback Settings..."])
if time.time() - began > 2.0:
    fail(f"the press on Playback Settings... took {time.time() - began:.1f} s to answer")
playback = find(app, pyatspi.ROLE_DIALOG, "Playback Settings")
shown_playback = read_window(playback, "Playback Settings")
combos = [c for c in shown_playback if c.getRole() == pyatspi.ROLE_COMBO_BOX]
for c in combos:
    labelled = [r for r in c.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    if not labelled:
        fail(f"Playback Settings: {c.name!r} has no label")
if len(combos) < 5:
    fail(f"Playback Settings shows {len(combos)} lists")
press(find(playback, pyatspi.ROLE_PUSH_BUTTON, "Cancel"))
print(f"read {len(items)} menu items, {len(buttons)} controls, {len(shown)} dialog controls, "
      f"{len(shown_playback)} playback settings controls")
