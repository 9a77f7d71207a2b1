#!/usr/bin/env bash
# The timeline under a real X server: a hand-written project with two tracks of sox-made files
# shows both waveforms; a section dragged with the mouse (press, moves, release) lands moved by
# the dragged time within a pixel's worth, and Ctrl+S writes that Start to the project file.
source "$(dirname "$0")/e2e_common.sh"
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }

sox -n -r 44100 -c 2 -b 16 "$out/a.wav" synth 6 sine 440 vol 0.3 2>/dev/null
sox -n -r 44100 -c 1 -b 16 "$out/b.wav" synth 4 pinknoise vol 0.2 2>/dev/null
project=$out/two.Clipmere
cat >"$project" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="20"/></State>
  <Tracks>
    <Track Name="Music"><Sections>
      <Section Name="A" Start="2.0000000" From="0.0000000" To="6.0000000" Type="Audio"><FileName>$out/a.wav</FileName></Section>
    </Sections></Track>
    <Track Name="Noise"><Sections>
      <Section Name="B" Start="4.0000000" From="0.0000000" To="4.0000000" Type="Audio"><FileName>$out/b.wav</FileName></Section>
    </Sections></Track>
  </Tracks>
</ClipmereProject>
XML

start_program "$project"
win=$(wait_window "two - Clipmere") || fail "no main window"
sleep 2
read -r wx wy ww wh < <(geometry "$win")
import -window root "$out/before.png"

# The sections' content boxes are filled black under their waveforms: find the bands of long
# black runs inside the window, one per track, and check each also holds waveform pixels.
bands() {
  convert "$1" -crop "${ww}x${wh}+${wx}+${wy}" +repage ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
pix = parts[4]
rows = []
for y in range(h):
    line = pix[y * w * 3:(y + 1) * w * 3]
    x, best = 0, None
    while x < w:
        if line[3 * x:3 * x + 3] == b"\0\0\0":
            s = x
            while x < w and line[3 * x:3 * x + 3] == b"\0\0\0":
                x += 1
            if x - s >= 30:
                best = (s, x) if best is None else (min(best[0], s), max(best[1], x))
        else:
            x += 1
    if best:
        rows.append((y, best[0], best[1]))
bands, cur = [], None
for r in rows:
    if cur and r[0] - cur[-1][0] <= 20:
        cur.append(r)
    else:
        cur = [r]
        bands.append(cur)
for b in bands:
    if len(b) < 20:
        continue
    x0, x1, y0, y1 = min(r[1] for r in b), max(r[2] for r in b), b[0][0], b[-1][0]
    bright = 0
    for y in range(y0, y1 + 1):
        line = pix[y * w * 3:(y + 1) * w * 3]
        bright += sum(1 for i in range(x0, x1) if sum(line[3 * i:3 * i + 3]) > 300)
    print(x0, x1, y0, y1, bright)
'
}
mapfile -t found < <(bands "$out/before.png")
[ "${#found[@]}" = 2 ] || fail "expected two section bands, found ${#found[@]}: ${found[*]}"
read -r ax0 ax1 ay0 ay1 abright <<<"${found[0]}"
read -r bx0 bx1 by0 by1 bbright <<<"${found[1]}"
[ "$abright" -gt 100 ] || fail "no waveform in the first row"
[ "$bbright" -gt 100 ] || fail "no waveform in the second row"

# A starts at 2 s and B at 4 s: their left edges are 2 s apart, which gives the scale. Drag B
# 2 s to the right.
dx=$(( bx0 - ax0 ))
pps=$(( dx / 2 ))
sx=$(( wx + (bx0 + bx1) / 2 )); sy=$(( wy + (by0 + by1) / 2 ))
xdotool mousemove "$sx" "$sy" mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $(( sx + dx * step / 8 )) "$sy"; sleep 0.05
done
sleep 0.2
xdotool mouseup 1
sleep 0.5
import -window root "$out/after.png"
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys ctrl+s
for _ in $(seq 50); do grep -q 'Name="B"[^>]*Start="6' "$project" 2>/dev/null && break; sleep 0.1; done
start=$(grep -o 'Name="B"[^>]*' "$project" | grep -o 'Start="[0-9.]*"' | grep -o '[0-9.]*')
[ -n "$start" ] || fail "B not saved"
python3 -c "
import sys
start, pps = float('$start'), float('$pps')
sys.exit(0 if abs(start - 6.0) <= 1.0 / pps + 1e-6 else 1)" || fail "B starts at $start s after a 2 s drag ($pps px/s)"
echo "ok"
