#!/usr/bin/env bash
# The editor with a big project under Xvfb: opens a project of SECTIONS audio sections (on
# TRACKS tracks, every one on the same sox-made Wave file), waits for its window, then presses
# the usual keys one at a time: marker arrows and pages, Home, End, the row keys, Tab, the zoom
# and view-length keys, View All, Space to play and again to stop, a click on a section, Delete,
# Undo and Redo, Select All, Delete and Undo of everything, Save, and the arrows again after the
# edits. After each key the window thread is watched until it has been back in its event loop's
# wait for a while; a pause is a stretch in which the thread was anywhere else (running, waiting
# for a processor, for a lock or in one of its own sleeps: no key or paint is handled
# meanwhile). Prints, for each key, the longest pause and the median of the key's longest
# pauses; the goal is none over 100 ms.
#
# With BASE_BUILD too, each run starts both editors one after the other (same machine, same
# minutes) and prints them side by side with the ratio of the longest pauses (ours / base).
# usage: editor_keys_bench.sh BUILD_DIR [SECTIONS] [TRACKS] [BASE_BUILD_DIR] [RUNS]
#        (default 20000 sections on 4 tracks, 1 run)
# PERF_DATA=file records the window thread in the key phase of the first BUILD_DIR run with
# `perf record` (DWARF call graphs).
set -euo pipefail
build=${1:?build folder}
sections=${2:-20000}
tracks=${3:-4}
base=${4:-}
runs=${5:-1}
work=$(mktemp -d)
xvfb=
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM
sox -n -r 44100 -c 2 -b 16 "$work/clip.wav" synth 3 sine 440 vol 0.3
repo=$(cd "$(dirname "$0")/../.." && pwd)
python3 - "$work" "$sections" "$tracks" "$runs" "$repo" "$build" $base <<'PY'
import os, statistics, subprocess, sys, time

work, n, tracks, runs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
repo, builds = sys.argv[5], sys.argv[6:]
wave = os.path.join(work, 'clip.wav')

sys.path.insert(0, os.path.join(repo, 'tools'))
from projtool_open_bench import write_project

def make_project(path):
    write_project(path, n, wave, tracks)
    # The view starts at 0 .. 60 s (a project without a stored view opens showing all of it).
    with open(path) as f:
        lines = f.read().split('\n')
    lines.insert(2, '  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="60"/></State>')
    with open(path, 'w') as f:
        f.write('\n'.join(lines))

# Where the window thread waits when its event loop has nothing to do.
WAITS = {'7', '271'}  # poll, ppoll

def idle(tid):
    with open('/proc/%d/task/%d/syscall' % (tid, tid)) as f:
        return f.read().split(' ', 1)[0] in WAITS

def watch(tid, start, quiet=0.25, least=0.4, most=60.0):
    """Pauses of the thread from `start` until it has had no pause over 10 ms for `quiet`
    seconds (and at least `least` seconds have passed): (longest pause, all pauses) in ms."""
    pauses, began, last_long = [], None, start
    while True:
        t = time.monotonic()
        busy = not idle(tid)
        if busy and began is None:
            began = t
        elif not busy and began is not None:
            pauses.append((t - began) * 1000)
            if t - began > 0.010:
                last_long = t
            began = None
        if began is None and t - start >= least and t - last_long >= quiet:
            break
        if t - start > most:
            if began is not None:
                pauses.append((t - began) * 1000)
            break
        time.sleep(0.001)
    return (max(pauses) if pauses else 0.0), pauses

def key(k):
    subprocess.run(['xdotool', 'key', '--clearmodifiers', k], check=True)

def click(x, y):
    subprocess.run(['xdotool', 'mousemove', str(x), str(y), 'click', '1'], check=True)

# (label, action, least seconds watched): each action is followed by a watch; the labels
# group repeats of a key.
def steps(win):
    seq = []
    for k in ['Right', 'Right', 'Right', 'Left', 'Next', 'Next', 'Prior', 'ctrl+End',
              'ctrl+Home', 'Down', 'Up', 'Tab', 'ctrl+Up', 'ctrl+Up', 'ctrl+Down', 'ctrl+Down',
              '1', '2', '4', 'shift+a', 'ctrl+Home', '4']:
        seq.append((k, lambda k=k: key(k), 0.4))
    seq.append(('space (play)', lambda: key('space'), 1.5))
    seq.append(('space (stop)', lambda: key('space'), 0.4))
    # The first section of the first track: the rows start under the ruler.
    seq.append(('click a section', lambda: click(win['x'] + 180, win['y'] + win['row']), 0.4))
    for k in ['Home', 'End', 'Delete', 'ctrl+z', 'ctrl+y', 'ctrl+z', 'ctrl+a', 'Home', 'End',
              'Delete', 'ctrl+z', 'ctrl+y', 'ctrl+z', 'Escape', 'ctrl+s', 'Right', 'Right',
              'Left', 'Next', 'Prior', 'ctrl+Up', 'ctrl+Down', 'Tab']:
        seq.append((k, lambda k=k: key(k), 0.4))
    return seq

def run_one(build, perf_data):
    project = os.path.join(work, 'big.Clipmere')
    make_project(project)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, 'config'),
               XDG_STATE_HOME=os.path.join(work, 'state'))
    subprocess.run(['rm', '-rf', env['XDG_CONFIG_HOME'], env['XDG_STATE_HOME']])
    begin = time.monotonic()
    editor = subprocess.Popen([os.path.join(build, 'shell', 'clipmere'), project], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    perf = None
    try:
        win = subprocess.run(['xdotool', 'search', '--sync', '--onlyvisible', '--name',
                              '^big - Clipmere$'], capture_output=True, text=True,
                             check=True).stdout.split()[0]
        mapped = time.monotonic() - begin
        # The start-up tips fade in and out within 8 s: the keys come after.
        open_longest, _ = watch(editor.pid, time.monotonic(), quiet=0.5)
        time.sleep(max(0.0, float(os.environ.get('KEYS_AT', 8.5)) - (time.monotonic() - begin)))
        subprocess.run(['xdotool', 'windowactivate', '--sync', win], check=False,
                       stderr=subprocess.DEVNULL)  # refused without a window manager
        subprocess.run(['xdotool', 'windowfocus', '--sync', win], check=False)
        geo = dict(l.split('=') for l in subprocess.run(
            ['xdotool', 'getwindowgeometry', '--shell', win], capture_output=True, text=True,
            check=True).stdout.split())
        where = {'x': int(geo['X']), 'y': int(geo['Y']), 'row': int(os.environ.get('ROW_Y', 300))}
        if perf_data:
            perf = subprocess.Popen(['perf', 'record', '--call-graph', 'dwarf,32768', '-F', '400',
                                     '-o', perf_data, '-t', str(editor.pid)],
                                    stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        results = []
        for label, act, least in steps(where):
            start = time.monotonic()
            act()
            longest, _ = watch(editor.pid, start, least=least)
            results.append((label, longest))
        if os.environ.get('SHOT'):
            subprocess.run(['import', '-window', 'root', os.environ['SHOT']])
        return mapped, open_longest, results
    finally:
        if perf:
            perf.send_signal(2)
            perf.wait()
        editor.kill()
        editor.wait()

table = {}  # label -> build -> [longest pauses]
order = []
for r in range(runs):
    for i, build in enumerate(builds):
        perf_data = os.environ.get('PERF_DATA') if r == 0 and i == 0 else None
        mapped, open_longest, results = run_one(build, perf_data)
        print('%s, run %d: window mapped after %d ms, longest pause in the open after it %d ms'
              % (build, r + 1, mapped * 1000, open_longest), flush=True)
        for label, longest in results:
            if label not in order:
                order.append(label)
            table.setdefault(label, {}).setdefault(build, []).append(longest)

load = open('/proc/loadavg').read().split()[0]
print('%d sections on %d tracks, %d run(s), load %s; pauses in ms: longest / median per key'
      % (n, tracks, runs, load))
head = '%-18s' % 'key' + ''.join('%24s' % os.path.basename(b.rstrip('/')) for b in builds)
print(head + ('   ratio' if len(builds) > 1 else ''))
worst = {b: 0.0 for b in builds}
for label in order:
    row = '%-18s' % label
    for b in builds:
        v = table[label][b]
        worst[b] = max(worst[b], max(v))
        row += '%24s' % ('%.0f / %.0f' % (max(v), statistics.median(v)))
    if len(builds) > 1:
        a, z = max(table[label][builds[0]]), max(table[label][builds[1]])
        row += '%8.2f' % (a / z if z else 0)
    print(row)
print('%-18s' % 'longest of all' + ''.join('%24.0f' % worst[b] for b in builds) +
      ('%8.2f' % (worst[builds[0]] / worst[builds[1]]) if len(builds) > 1 and worst[builds[1]]
       else ''))
print('goal: no pause over 100 ms')
PY
