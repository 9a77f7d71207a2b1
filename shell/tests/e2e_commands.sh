#!/usr/bin/env bash
# The everyday road through the real window: Add File (Insert) with two sox-made Wave files
# chosen in the open dialog, Ctrl+S and a typed name; the saved project holds both sections
# one after the other on the selected track, and fuses (projtool) to the same sound as sox
# joining the two files. $3 is projtool.
source "$(dirname "$0")/e2e_common.sh"
projtool=$3
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
media=$out/media
mkdir -p "$media"
sox -n -r 44100 -c 2 -e floating-point -b 32 "$media/one.wav" synth 2 sine 440 vol 0.25
sox -n -r 44100 -c 2 -e floating-point -b 32 "$media/two.wav" synth 3 sine 660 vol 0.25

start_program
win=$(wait_window Clipmere) || fail "no main window"
sleep 1
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys Insert
dialog=$(wait_window "Add File To Track") || fail "Insert opened no open dialog"
sleep 0.5
# The file name field has the focus: a folder, then both names in quotes.
xdotool type --delay 20 "$media/"
keys Return
sleep 0.5
xdotool type --delay 20 '"one.wav" "two.wav"'
keys Return
for _ in $(seq 50); do [ "$(visible_count 'Add File To Track')" = 0 ] && break; sleep 0.1; done
[ "$(visible_count 'Add File To Track')" = 0 ] || fail "the open dialog stayed"
sleep 1
import -window root "$out/added.png"

xdotool windowfocus --sync "$win" 2>/dev/null || true
keys ctrl+s
wait_window "Save Project As" >/dev/null || fail "Ctrl+S on a new project asked for no name"
sleep 0.5
xdotool type --delay 20 "$media/trip"
keys Return
for _ in $(seq 50); do [ -f "$media/trip.Clipmere" ] && break; sleep 0.1; done
[ -f "$media/trip.Clipmere" ] || fail "no project written"
wait_window "trip - Clipmere" >/dev/null || fail "the caption does not name the project"
[ "$(grep -c '<Section' "$media/trip.Clipmere" || true)" -ge 2 ] || [ "$(grep -o 'one.wav\|two.wav' "$media/trip.Clipmere" | sort -u | wc -l)" = 2 ] \
  || fail "the project does not hold both files"

"$projtool" fuse "$media/trip.Clipmere" "$media/fused.wav" --format "IEEE float" >/dev/null 2>&1 \
  || fail "projtool could not fuse the saved project"
sox "$media/one.wav" "$media/two.wav" -e floating-point -b 32 "$media/mixed.wav"
diff=$(sox -m -v 1 "$media/fused.wav" -v -1 "$media/mixed.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
awk -v d="$diff" 'BEGIN { exit !(d < 1e-6 && d > -1e-6) }' || fail "fused sound differs from sox by $diff"
keys ctrl+q 2>/dev/null || true
echo "ok"
