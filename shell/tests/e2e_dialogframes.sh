#!/usr/bin/env bash
# Under a window manager dialogs and message boxes are placed by their frames: the Move Marker
# dialog's frame is centred on the main window's frame, and the question asked when a changed
# project is closed has its frame's top-left corner where a 200 x 150 box would be centred on
# the main window's frame. Frames are read from _NET_FRAME_EXTENTS. Skipped without openbox.
source "$(dirname "$0")/e2e_common.sh"
command -v openbox >/dev/null && command -v xprop >/dev/null && command -v sox >/dev/null \
  || { echo "skipped: no openbox, xprop or sox"; exit 77; }
openbox >"$out/openbox.log" 2>&1 &
# (the window manager ends with the X server) It has taken the screen once the root window names
# its check window.
for _ in $(seq $((100 * wait_scale))); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
sox -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 4 sine 440 vol 0.3 2>/dev/null
write_project "$out/frames.Clipmere" 20 "$(track_xml Sound "$(file_section_xml tone Audio 1 4 "$out/tone.wav")")"
start_program "$out/frames.Clipmere"
main=$(wait_window "frames - Clipmere") || fail "the project did not open"

# x y width height of a window's frame; nothing while the window manager has not framed it
frame() {
  local x y w h ext l r t b
  read -r x y w h < <(geometry "$1")
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')
  [ -n "$ext" ] || return 0
  read -r l r t b <<<"$ext"
  echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}
near() { [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]; }
# Waits (up to 10 s, 30 s in a sanitizer build) until the window is framed and its frame stands
# still for half a second, then prints it (nothing when it was never framed).
settled_frame() {
  local last= now still=0
  for _ in $(seq $((100 * wait_scale))); do
    now=$(frame "$1")
    if [ -n "$now" ] && [ "$now" = "$last" ]; then
      still=$((still + 1))
      [ $still -ge 5 ] && break
    else
      still=0
    fi
    last=$now
    sleep 0.1
  done
  echo "$now"
}
# Waits (up to 10 s, 30 s in a sanitizer build) until the frame of window $1 has its top-left
# corner at $2,$3 and stays there for half a second; prints the frame it stood at last (nothing
# when it was never framed).
frame_at() {
  local now x y still=0
  for _ in $(seq $((100 * wait_scale))); do
    now=$(frame "$1")
    if [ -n "$now" ] && read -r x y _ <<<"$now" && near "$x" "$2" && near "$y" "$3"; then
      still=$((still + 1))
      [ $still -ge 5 ] && break
    else
      still=0
    fi
    sleep 0.1
  done
  echo "$now"
}

xdotool windowactivate --sync "$main" 2>/dev/null || true
read -r mx my mw mh < <(settled_frame "$main") || true
[ -n "${mh:-}" ] || fail "the main window was never framed (no _NET_FRAME_EXTENTS)"
keys grave
dialog=$(wait_window "Move Marker") || fail "no Move Marker dialog"
read -r dx dy dw dh < <(settled_frame "$dialog") || true
[ -n "${dh:-}" ] || fail "the Move Marker dialog was never framed (no _NET_FRAME_EXTENTS)"
want_x=$((mx + (mw - dw) / 2))
want_y=$((my + (mh - dh) / 2))
[ "$want_y" -lt $((my + 15)) ] && want_y=$((my + 15))
read -r dx dy dw dh < <(frame_at "$dialog" "$want_x" "$want_y") || true
[ -n "${dh:-}" ] || fail "the Move Marker dialog lost its frame"
import -window root "$out/movemarker.png"
near "$dx" "$want_x" && near "$dy" "$want_y" ||
  fail "the dialog's frame is at $dx,$dy ($dw x $dh), centred on the main window's frame ($mx,$my $mw x $mh) it is at $want_x,$want_y"
keys Escape
for _ in $(seq $((100 * wait_scale))); do
  [ "$(visible_count "Move Marker")" -eq 0 ] && break
  sleep 0.1
done
[ "$(visible_count "Move Marker")" -eq 0 ] || fail "Esc left the Move Marker dialog open"

# A change, then closing asks whether to save it.
xdotool windowactivate --sync "$main" 2>/dev/null || true
keys ctrl+a Delete
keys alt+F4
box=
for _ in $(seq $((150 * wait_scale))); do
  box=$(xdotool search --onlyvisible --name '^Clipmere$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  sleep 0.1
done
[ -n "$box" ] || fail "closing the changed project asked nothing"
want_x=$((mx + (mw - 200) / 2))
want_y=$((my + (mh - 150) / 2))
read -r bx by bw bh < <(frame_at "$box" "$want_x" "$want_y") || true
[ -n "${bh:-}" ] || fail "the question was never framed (no _NET_FRAME_EXTENTS)"
import -window root "$out/question.png"
near "$bx" "$want_x" && near "$by" "$want_y" ||
  fail "the question's frame is at $bx,$by, the place of a 200 x 150 box centred on the main window's frame is $want_x,$want_y"
keys Escape
echo "ok"
