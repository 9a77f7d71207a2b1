"""What the AT-SPI checks of the editor share: finding the editor on the accessibility bus,
walking its tree and pressing a control as a screen reader does, and reaching its X windows
with xdotool as a user's mouse and keyboard do."""
import re
import subprocess
import sys
import time

import os

import pyatspi
from gi.repository import Atspi

# How long a read waits for the editor's answer. The reader library gives up after 0.8 s by
# default, and a sanitizer build's window thread may be busy for seconds on a loaded machine (the
# first play opens the sound device and builds the play chain, a stop waits for the picture
# thread to end its frame): a screen reader waits for the answer rather than failing the user's
# road, so a sanitizer run (READER_CALL_MS, set by run_with_reader) waits as long as that.
if os.environ.get("READER_CALL_MS"):
    Atspi.set_timeout(int(os.environ["READER_CALL_MS"]), -1)
# The waits for the editor and its windows to appear grow as the program's start does (three
# times in a sanitizer build, as the roads' own waits).
WAIT_SCALE = int(os.environ.get("READER_WAIT_SCALE") or "1")


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def find_app(on_fail=fail):
    """The editor's application node, waiting up to 15 s for it to appear (longer in a sanitizer
    build)."""
    for _ in range(150 * WAIT_SCALE):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name and app.name.lower() == "clipmere":
                return app
        time.sleep(0.1)
    on_fail("the editor never appeared on the accessibility bus")


def walk(node, depth=0, skip=()):
    """The node and everything under it; a node that goes away while it is walked (a window
    closing, a row rebuilt) ends its own branch and nothing else. Below a node of a role in
    `skip` (the menu bar, whose menus hold more items than the rest of the window has nodes)
    nothing is walked: each node costs a few calls over the bus, which take long on a busy
    machine."""
    yield node
    if depth > 40:
        return
    try:
        if skip and depth > 0 and node.getRole() in skip:
            return
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1, skip)


def no_reply(error):
    """Whether an error from the accessibility bus says only that the editor did not answer in
    time (a busy machine), so that asking again is fair."""
    text = str(error)
    return any(m in text for m in ("NoReply", "Timeout was reached", "timed out",
                                   "Did not receive a reply"))


def patient(call, tries=4):
    """`call()`'s value, asked again (up to `tries` times in all) when the bus gives up waiting
    for the editor's answer; any other error, and the last time out, go on to the caller."""
    for attempt in range(tries):
        try:
            return call()
        except Exception as error:
            if attempt + 1 == tries or not no_reply(error):
                raise
            time.sleep(1.0)


def went_away(error):
    """Whether an error from the accessibility bus says that the object asked about is no more
    (a control removed or rebuilt while it was read), as opposed to any other failure."""
    text = str(error)
    return any(m in text for m in ("No such object path", "UnknownObject", "does not exist",
                                   "DBus.Error.UnknownMethod"))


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


def find_named(root, name, role=None, timeout=10.0, shown=True, on_fail=fail, prefix=False,
               skip=()):
    """The first node under `root` named `name` (or, with `prefix`, whose name starts with it;
    of `role`, a role or a tuple of them; shown on the screen unless told), waiting up to
    `timeout` seconds for it; nothing below a node of a role in `skip` is looked at."""
    roles = role if isinstance(role, tuple) else (role,)
    end = time.time() + timeout
    while time.time() < end:
        for n in walk(root, skip=skip):
            try:
                named = n.name.startswith(name) if prefix else n.name == name
                if named and (role is None or n.getRole() in roles) and (not shown or showing(n)):
                    return n
            except Exception:
                pass
        time.sleep(0.2)
    on_fail(f"nothing {'shown ' if shown else ''}named {name!r}" + (f" with role {role}" if role else ""))


def main_frame(app, on_fail=fail, seconds=15.0):
    """The main window's frame (its title ends with the program's name), waiting for it."""
    end = time.time() + seconds * WAIT_SCALE
    while True:
        frame = next((n for n in walk(app)
                      if n.getRole() == pyatspi.ROLE_FRAME and (n.name or "").endswith("Clipmere")), None)
        if frame is not None:
            return frame
        if time.time() >= end:
            break
        time.sleep(0.1)
    on_fail("no main window on the accessibility bus")


def until(test, timeout=5.0):
    """Whether `test()` comes true within `timeout` seconds."""
    end = time.time() + timeout
    while time.time() < end:
        if test():
            return True
        time.sleep(0.1)
    return False


def wait_for(what, test, out, on_fail=fail, timeout=20.0):
    """`test()`'s first true value within `timeout` seconds; else a screenshot in the folder
    `out` and a failure naming `what`."""
    end = time.time() + timeout
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    subprocess.run(["import", "-window", "root", f"{out}/waiting.png"], check=False)
    on_fail(f"waited in vain for {what} (screenshot: waiting.png)")


def wait_gone(node, timeout=10.0, on_fail=fail):
    """Waits until `node` (a window closing) is no longer on the screen."""
    end = time.time() + timeout
    while time.time() < end:
        if not showing(node):
            return
        time.sleep(0.1)
    on_fail(f"{node.name!r} stayed open")


def xdo(*args):
    subprocess.run(["xdotool", *[str(a) for a in args]], check=True)


def centre(node, fx=0.5, fy=0.5):
    """The point at (fx, fy) of the node's extents on the screen."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return int(x + w * fx), int(y + h * fy)


def click(node, fx=0.5, fy=0.5, count=1, settle=0.3, modifier=None):
    """A mouse click (or `count` of them) at (fx, fy) of a control, as a user gives it, with
    `modifier` held if given; a modal dialog it opens does not block."""
    xdo("mousemove", *centre(node, fx, fy))
    time.sleep(0.1)
    if modifier:
        xdo("keydown", modifier)
    xdo("click", "--repeat", count, "--delay", 80, 1)
    if modifier:
        xdo("keyup", modifier)
    time.sleep(settle)


def window_id(title, on_fail=fail, seconds=15.0):
    """The X window titled `title` (the main window's title also names the project), waiting up
    to `seconds` for it."""
    pattern = "Clipmere$" if title == "Clipmere" else f"^{re.escape(title)}( . Clipmere)?$"
    end = time.time() + seconds * WAIT_SCALE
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


def top_window(app, title, timeout=30.0, on_fail=fail):
    """The shown window of the editor titled `title`, waiting up to `timeout` seconds for it. A
    dialog is a window of its own, a child of the application: only those are looked at, not
    everything inside the main window."""
    roles = (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW)
    end = time.time() + timeout
    while time.time() < end:
        try:
            count = app.childCount
        except Exception:
            count = 0
        for i in range(count):
            try:
                w = app.getChildAtIndex(i)
                if w is not None and w.name == title and w.getRole() in roles and showing(w):
                    return w
            except Exception:
                pass
        time.sleep(0.2)
    on_fail(f"no window titled {title!r} shown")


def raise_dialog(app, title, timeout=30.0, on_fail=fail, settle=0.3):
    """The window titled `title`, raised over its owner as a window manager raises a new window
    (the roads' X servers have none)."""
    node = top_window(app, title, timeout, on_fail)
    xdo("windowraise", window_id(title, on_fail))
    time.sleep(settle)
    return node


def listen(log, key_pause_ms=None):
    """A screen reader's listener for focus and window events (atspi_listener.py) writing what
    it hears to the file `log`; with `key_pause_ms`, it also sees every key first and takes that
    long over each. End it with .terminate()."""
    import os
    args = ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "atspi_listener.py"), log]
    if key_pause_ms is not None:
        args.append(str(key_pause_ms))
    listener = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    until(lambda: os.path.exists(log) and "listening" in open(log).read(), 10.0)
    return listener


def heard(log, words, since=0.0, timeout=3.0):
    """The first line the listener writing `log` heard after the time `since` that holds every
    one of `words`, waiting up to `timeout` seconds for it; None when none came."""
    end = time.time() + timeout
    while True:
        for line in open(log):
            stamp, _, rest = line.partition(" ")
            try:
                at = float(stamp)
            except ValueError:  # a line still being written
                continue
            if at >= since and all(w in rest for w in words):
                return rest.strip()
        if time.time() >= end:
            return None
        time.sleep(0.1)
