#!/usr/bin/python3
"""Drags the play line while the project plays (see e2e_playdrag.sh). The project is silent up
to 100 s, then sounds 440 Hz for 4 s and 1500 Hz after. Play All starts it; the moving line is
pressed, dragged to 100 s and held there a moment (it stays with the pointer, the playing time
does not pull it back), then released: within a second the elapsed time reads about 1:40 and
the sink hears 440 Hz, the sound from 100 s. Mouse and keys through xdotool, positions and
texts through AT-SPI."""
import os
import subprocess
import sys
import time

import pyatspi

import atspi_reader
from atspi_reader import centre, fail, find_app, find_named, main_frame, walk, xdo

out = sys.argv[1]
monitor = os.environ["PLAYDRAG_MONITOR"]
title = "drag - Clipmere"


def shot(name):
    subprocess.run(["import", "-window", "root", f"{out}/{name}.png"], check=False)


def seconds(text):
    """Seconds of a clock text such as 1:40.2 or 00:01:40.2 (None when it is none)."""
    try:
        value = 0.0
        for part in text.strip().split(":"):
            value = value * 60 + float(part)
        return value
    except ValueError:
        return None


def elapsed():
    for n in walk(main):
        try:
            if n.getRole() == pyatspi.ROLE_LABEL and n.description == "Elapsed time":
                return seconds(n.name)
        except Exception:
            pass
    return None


def line_x():
    return centre(play)[0]


def heard(path, start, length):
    """Peak and rough frequency of `length` seconds of the recording from `start`."""
    result = subprocess.run(["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c",
                             "2", path, "-n", "trim", str(start), str(length), "remix", "1",
                             "stat"], capture_output=True, text=True)
    values = {}
    for line in result.stderr.splitlines():
        if ":" in line:
            key, _, value = line.partition(":")
            values[key.strip()] = value.strip()
    return float(values.get("Maximum amplitude", "0")), float(values.get("Rough   frequency",
                                                                       values.get("Rough frequency", "0")))


app = find_app()
main = main_frame(app)
marker = find_named(main, "Edit marker")
play = find_named(main, "Play position")
time.sleep(0.5)
# The scale from the two lines: the play line at 0 s, the edit marker at 50 s.
x0, x50 = line_x(), centre(marker)[0]
per_second = (x50 - x0) / 50.0
if per_second <= 0.5:
    fail(f"no scale from the lines (play line at {x0}, marker at {x50})")
# The first row, a little below the ruler (26 px) the lines start at.
row_y = round(marker.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[1] + 26 + 25)
x100 = round(x0 + 100 * per_second)

atspi_reader.keys(title, "a")
if not atspi_reader.until(lambda: (elapsed() or 0) > 0.3, 5.0):
    fail(f"Play All did not start playback (elapsed {elapsed()})")
time.sleep(0.7)
start_x = line_x()
xdo("mousemove", start_x, row_y)
time.sleep(0.2)
xdo("mousedown", 1)
for step in range(1, 11):
    xdo("mousemove", round(start_x + (x100 - start_x) * step / 10), row_y)
    time.sleep(0.05)
# Held still for a while: the frame tick must leave the line where the pointer has it.
time.sleep(0.6)
held = line_x()
shot("dragging")
if abs(held - x100) > 4:
    xdo("mouseup", 1)
    fail(f"the line is at x {held} while the pointer holds it at {x100}")

recording = f"{out}/heard.raw"
with open(recording, "wb") as sink:
    listen = subprocess.Popen(["parec", "-d", monitor, "--format=s16le", "--rate=44100",
                               "--channels=2", "--raw"], stdout=sink, stderr=subprocess.DEVNULL)
    # The recorder takes a moment to connect: the release waits until its data flows.
    if not atspi_reader.until(lambda: os.path.getsize(recording) > 0, 10.0):
        xdo("mouseup", 1)
        fail("the sink's monitor gives no data")
    released = time.time()
    xdo("mouseup", 1)
    reached = atspi_reader.until(lambda: 99.0 <= (elapsed() or 0) <= 102.0, 1.0)
    after = time.time() - released
    now = elapsed()
    time.sleep(max(0.0, 2.5 - (time.time() - released)))
    listen.terminate()
    listen.wait()
shot("released")
if not reached:
    fail(f"1 s after the release the elapsed time reads {now} s, not about 100 s")
# The sound device buffers half a second: the last second of the recording (from 1.5 s after
# the release on) is the sound after it.
length = os.path.getsize(recording) / (44100 * 4)
if length < 2.4:
    fail(f"the recording holds only {length:.2f} s")
peak, frequency = heard(recording, length - 1.0, 1.0)
if peak < 0.1 or not 400 <= frequency <= 480:
    fail(f"after the release the sink hears peak {peak} at {frequency} Hz, not the 440 Hz from "
         f"100 s")
xdo("key", "Escape")
print(f"ok: elapsed {now} s {after:.2f} s after the release; heard {frequency:.0f} Hz "
      f"(peak {peak:.2f})")
