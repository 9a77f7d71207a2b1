"""What the AT-SPI checks of the editor share: finding the editor on the accessibility bus,
walking its tree and pressing a control as a screen reader does, and reaching its X windows
with xdotool as a user's mouse and keyboard do."""
import re
import subprocess
import sys
import time

import pyatspi


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def find_app(on_fail=fail):
    """The editor's application node, waiting up to 15 s for it to appear."""
    for _ in range(150):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and app.name.lower() == "clipmere":
                return app
        time.sleep(0.1)
    on_fail("the editor never appeared on the accessibility bus")


def walk(node, depth=0):
    """The node and everything under it; a node that goes away while it is walked (a window
    closing, a row rebuilt) ends its own branch and nothing else."""
    yield node
    if depth > 40:
        return
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "activate", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def showing(node):
    """Whether the node is on the screen (a node that went away is not)."""
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def find_named(root, name, role=None, timeout=10.0, shown=True, on_fail=fail):
    """The first node under `root` named `name` (of `role`, a role or a tuple of them; shown on
    the screen unless told), waiting up to `timeout` seconds for it."""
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
    on_fail(f"nothing named {name!r}" + (f" with role {role}" if role else ""))


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def centre(node, fx=0.5, fy=0.5):
    """The point at (fx, fy) of the node's extents on the screen."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return int(x + w * fx), int(y + h * fy)


def window_id(title, on_fail=fail, seconds=15.0):
    """The X window titled `title` (the main window's title also names the project), waiting up
    to `seconds` for it."""
    pattern = "Clipmere$" if title == "Clipmere" else f"^{re.escape(title)}( . Clipmere)?$"
    end = time.time() + seconds
    while True:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                             capture_output=True, text=True).stdout.split()
        if ids:
            return ids[-1]
        if time.time() >= end:
            break
        time.sleep(0.1)
    on_fail(f"no X window titled {title!r}")


def keys(title, *names, on_fail=fail, settle=0.3):
    """Keys to the window titled `title` (focused first: there is no window manager), then
    `settle` seconds for them to be taken in."""
    xdo("windowfocus", "--sync", window_id(title, on_fail))
    time.sleep(0.2)
    xdo("key", "--delay", 80, *names)
    time.sleep(settle)
