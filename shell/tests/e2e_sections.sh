# Shared by the roads that find sections on the screen: two sox-made sounds on the tracks
# "Music" (A at 2 s) and "Noise" (B at 4 s), the program started on them, and the bands of the
# sections' black content boxes in a screenshot. Sourced after e2e_common.sh.
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }

# Writes a.wav, b.wav and the project $1 holding them; $2, when given, is more <Track> XML.
write_two_track_project() {
  sox -n -r 44100 -c 2 -b 16 "$out/a.wav" synth 6 sine 440 vol 0.3 2>/dev/null
  sox -n -r 44100 -c 1 -b 16 "$out/b.wav" synth 4 pinknoise vol 0.2 2>/dev/null
  write_project "$1" 20 '
    <Track Name="Music"><Sections>
      <Section Name="A" Start="2.0000000" From="0.0000000" To="6.0000000" Type="Audio"><FileName>'"$out"'/a.wav</FileName></Section>
    </Sections></Track>
    <Track Name="Noise"><Sections>
      <Section Name="B" Start="4.0000000" From="0.0000000" To="4.0000000" Type="Audio"><FileName>'"$out"'/b.wav</FileName></Section>
    </Sections></Track>'"${2:-}"
}

# Starts the program on the project $1 and waits for its window titled $2: sets win and the
# window's wx wy ww wh, and takes the screenshot $out/before.png.
open_project_window() {
  start_program "$1"
  win=$(wait_window "$2") || fail "no main window"
  sleep 2
  read -r wx wy ww wh < <(geometry "$win")
  import -window root "$out/before.png"
}

# The sections' content boxes are filled black under their waveforms: prints one line
# "x0 x1 y0 y1 bright" for each band of long black runs inside the window of the screenshot $1
# (window coordinates; bright counts the waveform pixels in the band).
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
