#!/usr/bin/env bash
# The pointer's commands under a real X server: M moves the edit marker to the pointer (not to
# the last click) and Move Marker Here from a section's menu moves it where the menu opened (each
# checked by a Split at the marker), and a double-click on an image section opens "Image
# Settings", whose display time lands in the saved project. Times are read back from the file
# Ctrl+S writes.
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
pps=$(( (bx0 - ax0) * 10 / 2 )) # pixels per 10 s
[ "$pps" -gt 50 ] || fail "no scale from the bands ($ax0, $bx0)"
x_at() { echo $(( wx + ax0 + ($1 - 20) * pps / 100 )); } # the screen x of a time in tenths of s
ya=$(( wy + (ay0 + ay1) / 2 )); yb=$(( wy + (by0 + by1) / 2 ))
# Starts of the sections named A in the saved project, in seconds.
starts() { grep -o 'Name="A"[^>]*' "$project" | grep -o ' Start="[0-9.]*"' | grep -o '[0-9.]*' | tr '\n' ' '; }

# A click on A at 7 s selects it; then the pointer to 5 s and M, and Split (Ctrl+\) cuts A
# where the marker went: at the pointer, not at the click.
xdotool mousemove "$(x_at 70)" "$ya" click 1
sleep 0.3
xdotool mousemove "$(x_at 50)" "$ya"
sleep 0.3
keys m ctrl+backslash
sleep 0.3

# The section menu of A's second part at 6.5 s: Move Marker Here (its eighth item), then Split.
xdotool mousemove "$(x_at 65)" "$ya" click 3
sleep 0.5
import -window root "$out/sectionmenu.png"
keys Down Down Down Down Down Down Down Down Return ctrl+backslash
sleep 0.3
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys ctrl+s
sleep 1
read -r s1 s2 s3 <<<"$(starts)"
[ -n "$s3" ] || fail "expected A cut twice, starts: $(starts)"
# Within 6 px: the scale comes from the band edges, a pixel or two each.
near() { python3 -c "import sys; sys.exit(0 if abs(float('$1') - $2) <= 6.0 * 10 / $pps else 1)"; }
near "$s2" 5 || fail "M cut A at $s2 s, the pointer was at 5 s (starts $s1 $s2 $s3)"
near "$s3" 6.5 || fail "Move Marker Here cut A at $s3 s, the menu opened at 6.5 s"

# The image section: a double-click opens Image Settings; 6 s of display time is saved.
yc=$(( yb + (yb - ya) ))
xdotool mousemove "$(x_at 150)" "$yc" click --repeat 2 --delay 80 1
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
