#!/usr/bin/env bash
# Sections narrower than a pixel on the screen. The track "Many" holds 1,200 overlays of one
# second end to end from 0; the track "Far" one of 10 s at 5 s, a short one ("Short", 1 s) at
# 5 h and one ending at 10 h. Viewed whole (View > All, Shift+A), every section still shows: the
# 1,200 as one black span of their 20 minutes' width, "Short" as a mark in the middle of its
# row, the last one at the row's end. Zoomed with the keys from 5 minutes out (Ctrl+Down), the
# 1,200 stay one span without a gap at every step. A click on the mark of "Short" selects it
# (Ctrl+S writes it selected) and the mark turns the selection's blue.
source "$(dirname "$0")/e2e_common.sh"

# A section's XML into the variable $1: name $2, start $3 and length $4 (seconds). Made without a
# subshell, which costs a process each of the 1,200 times on a busy machine.
overlay() {
  printf -v "$1" '<Section Name="%s" Start="%s" From="0" To="%s" Type="Overlay" Width="64" Height="48"/>' \
    "$2" "$3" "$4"
}
many=
for ((i = 0; i < 1200; i++)); do
  overlay one "S$i" "$i" 1
  many+=$one
done
overlay near Near 5 10
overlay short Short 18000 1
overlay last Last 35999 1
project=$out/narrow.Clipmere
write_project "$project" 20 "$(track_xml Many "$many")$(track_xml Far "$near" "$short" "$last")"
start_program "$project"
win=$(wait_window "narrow - Clipmere") || fail "no main window"
# The window fills the screen (there is no window manager to do it).
xdotool windowmove "$win" 0 0 windowsize "$win" 1900 1000
sleep 3
read -r wx wy ww wh < <(geometry "$win")
shot() { import -window root "$out/$1.png"; }

# Looks at the screenshot $1 (window coordinates) with python; $2 is the script, which gets
# the pixels as px(x, y) -> (r, g, b), the window's size as w and h and the words after $2 as
# args.
look() {
  local file=$1 script=$2
  shift 2
  convert "$out/$file.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage ppm:- |
    python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h = int(parts[1]), int(parts[2])
pix = parts[4]
def px(x, y):
    i = 3 * (y * w + x)
    return pix[i], pix[i + 1], pix[i + 2]
def black(x, y):
    return sum(px(x, y)) < 40
args = sys.argv[2:]
exec(sys.argv[1])
' "$script" "$@"
}

# The two rows' content bands, from the 20 s view where both rows hold wide sections: the rows
# of the window where a black run of over 15 px lies in its first third.
shot wide
read -r many_y far_y < <(look wide '
rows = []
for y in range(h):
    run = 0
    for x in range(w // 10, w // 3):
        run = run + 1 if black(x, y) else 0
        if run > 15:
            rows.append(y)
            break
bands = []
for y in rows:
    if bands and y - bands[-1][-1] <= 2:
        bands[-1].append(y)
    else:
        bands.append([y])
bands = [b for b in bands if len(b) >= 10]
print(" ".join(str((b[0] + b[-1]) // 2) for b in bands[:2]))
')
[ -n "${far_y:-}" ] || fail "the 20 s view does not show both rows' sections (wide.png)"

# Black columns of a row, as "first last count gaps" over the window's width.
columns='
y = int(args[0])
xs = [x for x in range(w) if black(x, y)]
gaps = sum(1 for a, b in zip(xs, xs[1:]) if b - a > 1)
print(xs[0] if xs else -1, xs[-1] if xs else -1, len(xs), gaps)
'

xdotool windowfocus --sync "$win" 2>/dev/null || true
keys shift+a
sleep 1.5
shot all
read -r m0 m1 mcount mgaps < <(look all "$columns" "$many_y")
read -r f0 f1 fcount fgaps < <(look all "$columns" "$far_y")
[ "$m0" -ge 0 ] || fail "View All shows nothing of the 1,200 sections (all.png)"
[ "$mgaps" = 0 ] || fail "the 1,200 sections show with $mgaps gaps (all.png)"
[ "$f1" -gt "$m1" ] || fail "the section ending at 10 h shows no mark (all.png)"
# The 1,200 s span is a thirtieth of the 10 h between the row's first and last marks.
python3 -c "
import sys
left, right, end = $m0, $f1 + 1, $m1 + 1
want = (right - left) * 1200 / 36000
sys.exit(0 if abs((end - left) - want) <= 2 else 1)" ||
  fail "the 1,200 sections span $m0..$m1, not a thirtieth of $m0..$f1 (all.png)"
short_x=$(( (m0 + f1 + 1) / 2 ))
look all '
y, x = int(args[0]), int(args[1])
sys.exit(0 if any(black(i, y) for i in range(x - 2, x + 3)) else 1)' "$far_y" "$short_x" ||
  fail "no mark of \"Short\" at x $short_x in the middle of its row (all.png)"

# A click on the mark selects "Short"; its mark turns blue.
xdotool mousemove $((wx + short_x)) $((wy + far_y)) click 1
sleep 0.7
shot selected
look selected '
y, x = int(args[0]), int(args[1])
blue = [i for i in range(x - 2, x + 3) if px(i, y)[2] > 200 and px(i, y)[0] < 120]
sys.exit(0 if blue else 1)' "$far_y" "$short_x" || fail "the selected mark is not blue (selected.png)"
keys ctrl+s
for _ in $(seq 50); do grep -q 'Selected=' "$project" && break; sleep 0.1; done
selected=$(grep -o '<Section Name="[^"]*"[^>]*Selected="[^"]*"' "$project" | grep -o 'Name="[^"]*"' || true)
[ "$selected" = 'Name="Short"' ] || fail "the click on the mark selected ${selected:-nothing}, not Short"

# A drag from the mark moves "Short" as a drag of its title bar does: 100 px to the right.
sx=$((wx + short_x)) sy=$((wy + far_y))
xdotool mousemove "$sx" "$sy" mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((sx + 10 * step)) "$sy"
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1
sleep 0.7
before=$(stat -c %y "$project")
keys ctrl+s
for _ in $(seq 50); do
  [ "$(stat -c %y "$project")" != "$before" ] && break
  sleep 0.1
done
sleep 0.3
moved=$(grep -o '<Section Name="Short"[^>]*' "$project" | grep -o 'Start="[0-9:.]*"' || true)
python3 -c "
import sys
h, m, s = '${moved#Start=}'.strip(chr(34)).split(':')
t = int(h) * 3600 + int(m) * 60 + float(s)
px = 36000 / ($f1 + 1 - $m0)
sys.exit(0 if abs(t - 18000 - 100 * px) <= 3 * px else 1)" ||
  fail "dragged 100 px from its mark, Short went to $moved"

# From 5 minutes at the marker (0) out by Ctrl+Down: the 1,200 stay one span from the row's
# left edge at every step.
xdotool mousemove $((wx + 5)) $((wy + 5))
keys 5
sleep 1
for step in 1 2 3 4; do
  keys ctrl+Down
  sleep 1
  shot "out$step"
  read -r z0 z1 zcount zgaps < <(look "out$step" "$columns" "$many_y")
  [ "$z0" = "$m0" ] || fail "zoom step $step: the 1,200 sections start at x $z0, not $m0 (out$step.png)"
  [ "$zgaps" = 0 ] || fail "zoom step $step: the 1,200 sections show with $zgaps gaps (out$step.png)"
  echo "zoom step $step: one span $z0..$z1"
done
echo "ok"
