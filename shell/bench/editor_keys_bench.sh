#!/usr/bin/env bash
# The editor with a big project under Xvfb: opens a project of SECTIONS audio sections (on
# TRACKS tracks, every one on the same sox-made Wave file), waits for its window, then presses
# the view and marker keys (arrows, pages, Home, End, Tab, the zoom and view-length keys, View
# All) 0.4 s apart while the window thread's state is sampled every 5 ms. Prints the time to
# the mapped window and the longest stretches the window thread never slept (a stall of the
# event loop: no key or paint is handled meanwhile); the goal is none over 100 ms.
# usage: editor_keys_bench.sh BUILD_DIR [SECTIONS] [TRACKS]   (default 20000 on 4)
set -euo pipefail
build=${1:?build folder}
sections=${2:-20000}
tracks=${3:-4}
editor=$build/shell/clipmere
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display") XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
unset QT_QPA_PLATFORM
sox -n -r 44100 -c 2 -b 16 "$work/clip.wav" synth 3 sine 440 vol 0.3
python3 - "$work/big.Clipmere" "$sections" "$tracks" "$work/clip.wav" <<'PY'
import sys
path, n, tracks, wave = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
per = (n + tracks - 1) // tracks
out = ['<?xml version="1.0" encoding="UTF-8"?>', '<ClipmereProject Version="1.12">',
       '  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="60"/></State>', '  <Tracks>']
k = 0
for t in range(tracks):
    out.append('    <Track Name="T%d"><Sections>' % t)
    for s in range(per):
        if k == n:
            break
        out.append('      <Section Name="S%d" Start="%.7f" From="0.0000000" To="2.0000000" '
                   'Type="Audio"><FileName>%s</FileName></Section>' % (k, s * 2.5, wave))
        k += 1
    out.append('    </Sections></Track>')
out += ['  </Tracks>', '</ClipmereProject>']
open(path, 'w').write('\n'.join(out) + '\n')
PY

# Stretches in which the thread $1 never slept, for $2 seconds: its state is sampled every 5 ms;
# running or waiting for a processor counts as awake (an idle event loop sleeps in poll). On a
# busy machine the waits for a processor count too, as they do for the user.
watch_thread() {
  python3 - "$1" "$2" <<'PY'
import sys, time
pid, duration = int(sys.argv[1]), float(sys.argv[2])
def state():
    with open('/proc/%d/task/%d/stat' % (pid, pid)) as f:
        return f.read().rsplit(')', 1)[1].split()[0]
runs, start = [], None
end = time.monotonic() + duration
while time.monotonic() < end:
    t = time.monotonic()
    try:
        awake = state() in ('R', 'D')
    except OSError:
        break
    if awake and start is None:
        start = t
    if not awake and start is not None:
        runs.append(t - start)
        start = None
    time.sleep(0.005)
if start is not None:
    runs.append(time.monotonic() - start)
runs.sort(reverse=True)
print(' '.join('%d' % round(r * 1000) for r in runs[:5]) or 'none')
PY
}

begin=$(date +%s%N)
"$editor" "$work/big.Clipmere" >"$work/log" 2>&1 &
pid=$!
win=$(xdotool search --sync --onlyvisible --name '^big - Clipmere$' | head -1)
echo "$sections sections on $tracks tracks: window mapped after $((($(date +%s%N) - begin) / 1000000)) ms"
echo "longest awake stretches in the 3 s after (ms): $(watch_thread $pid 3)"
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys=(Right Right Right End Home ctrl+End Left ctrl+Home Next Next Prior Tab shift+a 4 Right
      ctrl+Down ctrl+Up 2 Right Left 1 Right ctrl+Down ctrl+Down)
watch_thread $pid $((${#keys[@]} * 4 / 10 + 2)) >"$work/busy" &
watcher=$!
for k in "${keys[@]}"; do xdotool key "$k"; sleep 0.4; done
wait $watcher
echo "longest awake stretches while ${#keys[@]} keys were pressed (ms): $(cat "$work/busy") (load $(cut -d' ' -f1 /proc/loadavg))"
