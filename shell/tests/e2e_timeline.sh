#!/usr/bin/env bash
# The timeline under a real X server: a hand-written project with two tracks of sox-made files
# shows both waveforms; a section dragged with the mouse (press, moves, release) lands moved by
# the dragged time within a pixel's worth, and Ctrl+S writes that Start to the project file.
source "$(dirname "$0")/e2e_common.sh"
source "$(dirname "$0")/e2e_sections.sh"

project=$out/two.Clipmere
write_two_track_project "$project"
open_project_window "$project" "two - Clipmere"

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
