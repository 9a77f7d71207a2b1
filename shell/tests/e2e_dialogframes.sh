#!/usr/bin/env bash
# Under a window manager dialogs and message boxes are placed by their frames: the Move Marker
# dialog's frame is centred on the main window's frame, and the question asked when a changed
# project is closed has its frame's top-left corner where a 200 x 150 box would be centred on
# the main window's frame. Frames are read from _NET_FRAME_EXTENTS. Skipped without openbox.
source "$(dirname "$0")/e2e_common.sh"
command -v openbox >/dev/null && command -v xprop >/dev/null && command -v sox >/dev/null \
  || { echo "skipped: no openbox, xprop or sox"; exit 77; }
openbox >"$out/openbox.log" 2>&1 &
# (the window manager ends with the X server)
sleep 1
sox -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 4 sine 440 vol 0.3 2>/dev/null
write_project "$out/frames.Clipmere" 20 "$(track_xml Sound "$(file_section_xml tone Audio 1 4 "$out/tone.wav")")"
start_program "$out/frames.Clipmere"
main=$(wait_window "frames - Clipmere") || fail "the project did not open"
sleep 1
xdotool windowactivate --sync "$main" 2>/dev/null || true

# x y width height of a window's frame
frame() {
  read -r x y w h < <(geometry "$1")
  local ext
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
  [ -n "$ext" ] || fail "no _NET_FRAME_EXTENTS on window $1"
  read -r l r t b <<<"$ext"
  echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}
near() { [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]; }
# Waits until the window's frame stands still, then prints it.
settled_frame() {
  local last= now
  for _ in $(seq 20); do
    sleep 0.2
    now=$(frame "$1")
    [ "$now" = "$last" ] && { echo "$now"; return; }
    last=$now
  done
  echo "$now"
}

read -r mx my mw mh < <(frame "$main")
keys grave
dialog=$(wait_window "Move Marker") || fail "no Move Marker dialog"
read -r dx dy dw dh < <(settled_frame "$dialog")
import -window root "$out/movemarker.png"
want_x=$((mx + (mw - dw) / 2))
want_y=$((my + (mh - dh) / 2))
[ "$want_y" -lt $((my + 15)) ] && want_y=$((my + 15))
near "$dx" "$want_x" && near "$dy" "$want_y" ||
  fail "the dialog's frame is at $dx,$dy ($dw x $dh), centred on the main window's frame ($mx,$my $mw x $mh) it is at $want_x,$want_y"
keys Escape
sleep 0.5

# A change, then closing asks whether to save it.
xdotool windowactivate --sync "$main" 2>/dev/null || true
keys ctrl+a Delete
sleep 0.3
keys alt+F4
box=
for _ in $(seq 50); do
  box=$(xdotool search --onlyvisible --name '^Clipmere$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "closing the changed project asked nothing"
read -r bx by bw bh < <(settled_frame "$box")
import -window root "$out/question.png"
want_x=$((mx + (mw - 200) / 2))
want_y=$((my + (mh - 150) / 2))
near "$bx" "$want_x" && near "$by" "$want_y" ||
  fail "the question's frame is at $bx,$by, the place of a 200 x 150 box centred on the main window's frame is $want_x,$want_y"
keys Escape
echo "ok"
