#!/usr/bin/env bash
# The pointer's commands under a real X server: M moves the edit marker to the pointer (not to
# the last click), Move Marker Here from a track row's menu moves it where the menu opened, and
# a double-click on an image section opens "Image Settings", whose display time lands in the
# saved project. Times are read back from the files Ctrl+S writes.
source "$(dirname "$0")/e2e_common.sh"
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
command -v convert >/dev/null || { echo "skipped: ImageMagick is missing"; exit 77; }

sox -n -r 44100 -c 2 -b 16 "$out/a.wav" synth 6 sine 440 vol 0.3 2>/dev/null
sox -n -r 44100 -c 1 -b 16 "$out/b.wav" synth 4 pinknoise vol 0.2 2>/dev/null
convert -size 320x180 xc:orange "$out/still.png"
project=$out/here.Clipmere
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
    <Track Name="Pictures"><Sections>
      <Section Name="Still" Start="14.0000000" From="0.0000000" To="4.0000000" Type="Image"><FileName>$out/still.png</FileName></Section>
    </Sections></Track>
  </Tracks>
</ClipmereProject>
XML

start_program "$project"
win=$(wait_window "here - Clipmere") || fail "no main window"
sleep 2
read -r wx wy ww wh < <(geometry "$win")
import -window root "$out/before.png"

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
[ "${#found[@]}" -ge 2 ] || fail "expected the section bands, found ${#found[@]}: ${found[*]}"
read -r ax0 ax1 ay0 ay1 _ <<<"${found[0]}"
read -r bx0 bx1 by0 by1 _ <<<"${found[1]}"
# A starts at 2 s and B at 4 s: the scale.
pps=$(( (bx0 - ax0) / 2 ))
[ "$pps" -gt 5 ] || fail "no scale from the bands ($ax0, $bx0)"
x_at() { echo $(( wx + ax0 + ($1 - 2) * pps )); }
ya=$(( wy + (ay0 + ay1) / 2 )); yb=$(( wy + (by0 + by1) / 2 ))

saved_cursor() {
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  keys ctrl+s
  sleep 1
  grep -o '<Cursor Start="[0-9.]*"' "$project" | grep -o '[0-9.]*' | head -1
}
near() { python3 -c "import sys; sys.exit(0 if abs(float('$1') - $2) <= 1.5 / $pps else 1)"; }

# A right click on row A at 11 s (menu closed with Escape), then the pointer to row B at 12 s
# and M: the marker goes to 12 s.
xdotool mousemove "$(x_at 11)" "$ya" click 3
sleep 0.5
keys Escape
sleep 0.3
xdotool mousemove "$(x_at 12)" "$yb"
sleep 0.3
keys m
t=$(saved_cursor)
near "$t" 12 || fail "M put the marker at $t s, the pointer was at 12 s"

# Row A's menu at 16 s: Move Marker Here (the fourth enabled item).
xdotool mousemove "$(x_at 16)" "$ya" click 3
sleep 0.5
import -window root "$out/rowmenu.png"
keys Down Down Down Down Return
sleep 0.3
t=$(saved_cursor)
near "$t" 16 || fail "Move Marker Here put the marker at $t s, the menu opened at 16 s"

# The image section: a double-click opens Image Settings; 6 s of display time is saved.
yc=$(( yb + (yb - ya) ))
xdotool mousemove "$(x_at 15)" "$yc" click --repeat 2 --delay 80 1
wait_window "Image Settings" >/dev/null || fail "no Image Settings dialog"
sleep 0.5
import -window root "$out/imagesettings.png"
keys alt+d ctrl+a
xdotool type --delay 30 "6"
keys Return
sleep 0.5
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys ctrl+s
sleep 1
grep -q 'Name="Still"[^>]*To="6.0' "$project" || fail "the image's display time was not saved: $(grep -o 'Name="Still"[^>]*' "$project")"
echo "ok"
