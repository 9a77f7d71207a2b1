#!/usr/bin/env bash
# Under a window manager: a click on the picture over the tracks while a video project plays
# turns the screen into a window of its own, which opens wholly above the status bar (its frame
# too) at the right of the track view, is owned by the main window (WM_TRANSIENT_FOR) and stays
# above it when the main window is clicked. Skipped without openbox or a sound server.
source "$(dirname "$0")/e2e_common.sh"
use_session_pulse
command -v openbox >/dev/null || { echo "skipped: no openbox"; exit 77; }
command -v ffmpeg >/dev/null && command -v sox >/dev/null && command -v xprop >/dev/null \
  || { echo "skipped: no ffmpeg, sox or xprop"; exit 77; }
pactl info >/dev/null 2>&1 || { echo "skipped: no PulseAudio server"; exit 77; }
openbox >"$out/openbox.log" 2>&1 &
# (the window manager ends with the X server)
sleep 1
ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=25:duration=20 -c:v mpeg4 \
  "$out/clip.mp4" || fail "ffmpeg could not make the video"
sox -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 20 sine 440 vol 0.3 2>/dev/null
write_project "$out/screen.Clipmere" 30 "$(
  track_xml Picture "$(file_section_xml clip Video 0 20 "$out/clip.mp4")"
  track_xml Sound "$(file_section_xml tone Audio 1 20 "$out/tone.wav")"
)"
start_program "$out/screen.Clipmere"
main=$(wait_window "screen - Clipmere") || fail "the project did not open"
sleep 1
xdotool windowactivate --sync "$main" 2>/dev/null || true
read -r mx my mw mh <<<"$(geometry "$main")"
keys space
sleep 1.2
# The picture lies over the middle of the track area.
xdotool mousemove $((mx + mw * 6 / 10)) $((my + mh * 7 / 10)) click 1
sleep 1.5
keys space
screen=$(wait_window "Clipmere Screen.*") || fail "no screen window after a click on the picture"
import -window root "$out/window.png"
read -r sx sy sw sh <<<"$(geometry "$screen")"
# Bottom border of the window's frame, as the window manager states it.
bottom=$(xprop -id "$screen" _NET_FRAME_EXTENTS | awk -F'[=,]' '{print $5 + 0}')
# The status bar is at least 20 px tall at the bottom of the main window's client area.
[ $((sy + sh + bottom)) -le $((my + mh - 20)) ] ||
  fail "the screen window ($sx,$sy ${sw}x$sh, frame bottom $bottom) covers the status bar of the main window ($mx,$my ${mw}x$mh)"
owner=$(xprop -id "$screen" WM_TRANSIENT_FOR | awk '{print $NF}')
[ "$((owner))" -eq "$((main))" ] || fail "the screen window is not owned by the main window (WM_TRANSIENT_FOR $owner)"
# A click in the main window's track area, away from the screen window.
xdotool mousemove $((mx + 120)) $((my + mh - 80)) click 1
sleep 1
import -window root "$out/after-click.png"
stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*#//; s/,/ /g')
index() { local i=0 w; for w in $stacking; do [ "$((w))" -eq "$(($1))" ] && { echo $i; return; }; i=$((i + 1)); done; echo -1; }
[ "$(index "$screen")" -gt "$(index "$main")" ] || fail "the screen window fell behind the main window at a click there ($stacking)"
echo "ok: window at $sx,$sy ${sw}x$sh above the status bar, owned by and above the main window"
