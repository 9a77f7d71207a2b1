#!/usr/bin/env bash
# Under a window manager the screen's own window, stored as a window with no place of its own,
# opens at the bottom right of the track view: its frame's bottom on the status bar's top (the
# bar is 22 px high) and its frame's right edge at the track view's, left of the 43 px level
# meters. Its picture is 640 x 360 for a 16:9 project shown 360 px high. Skipped without openbox.
source "$(dirname "$0")/e2e_common.sh"
command -v openbox >/dev/null && command -v xprop >/dev/null && command -v sox >/dev/null \
  || { echo "skipped: no openbox, xprop or sox"; exit 77; }
openbox >"$out/openbox.log" 2>&1 &
# (the window manager ends with the X server)
sleep 1
sox -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 4 sine 440 vol 0.3 2>/dev/null
write_project "$out/place.Clipmere" 20 "$(track_xml Sound "$(file_section_xml tone Audio 1 4 "$out/tone.wav")")"
mkdir -p "$out/config/Clipmere"
cat >"$out/config/Clipmere/Registry.xml" <<'XML'
<?xml version="1.0"?><Registry><Key Name="Software"><Key Name="Brevix"><Key Name="Clipmere"><Key Name="Playback"><Value Name="Screen" Type="Integer">1</Value><Value Name="Resolution height" Type="Integer">360</Value></Key></Key></Key></Key></Registry>
XML
start_program "$out/place.Clipmere"
main=$(wait_window "place - Clipmere") || fail "the project did not open"
screen=$(wait_window "Clipmere Screen") || fail "the screen's window did not open"

# x y width height of a window's frame
frame() {
  read -r x y w h < <(geometry "$1")
  local ext
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
  [ -n "$ext" ] || { echo "none"; return; }
  read -r l r t b <<<"$ext"
  echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}
# Waits until the window's frame stands still, then prints it.
settled_frame() {
  local last= now
  for _ in $(seq 25); do
    sleep 0.2
    now=$(frame "$1")
    [ "$now" = "$last" ] && [ "$now" != none ] && { echo "$now"; return; }
    last=$now
  done
  echo "$now"
}
read -r sx sy sw sh < <(settled_frame "$screen")
read -r mx my mw mh < <(geometry "$main")
read -r _ _ cw ch < <(geometry "$screen")
import -window root "$out/screen.png"
[ "$cw" = 640 ] && [ "$ch" = 360 ] || fail "the screen's picture is $cw x $ch, not 640 x 360"
status_top=$((my + mh - 22))
[ $((sy + sh)) = "$status_top" ] ||
  fail "the screen's frame ($sx,$sy ${sw}x$sh) ends at y $((sy + sh)), the status bar begins at $status_top"
right=$((sx + sw))
[ "$right" -le $((mx + mw - 43)) ] && [ "$right" -ge $((mx + mw - 43 - 4)) ] ||
  fail "the screen's frame ($sx,$sy ${sw}x$sh) ends at x $right, the track view at about $((mx + mw - 43))"
echo "ok: frame $sx,$sy ${sw}x$sh over the main window's client $mx,$my ${mw}x$mh"
