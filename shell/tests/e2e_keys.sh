#!/usr/bin/env bash
# The main window from the keyboard alone (keys_check.py), with a screen reader's listener that
# takes 40 ms over each key, without a window manager and, when openbox is installed, under it
# (the access keys fewer times there). KEYS_TRIES sets the tries per control (4; 3 under openbox).
source "$(dirname "$0")/e2e_common.sh"
need_reader
# Space plays from a slider: through the session's sound server where there is one.
use_session_pulse
[ -n "$session_pulse_server" ] && export KEYS_SOUND=1
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
sox -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 600 sine 440 vol 0.3 2>/dev/null
write_project "$out/keys.Clipmere" 20 "$(track_xml Sound "$(file_section_xml tone Audio 0 600 "$out/tone.wav")")"
KEYS_WM=none READER_TIMEOUT=400 run_with_reader "$(dirname "$0")/keys_check.py" "$out/keys.Clipmere"
if command -v openbox >/dev/null; then
  openbox >"$out/openbox.log" 2>&1 &
  wm_pid=$!
  sleep 1
  KEYS_WM=openbox KEYS_TRIES=${KEYS_TRIES:-3} READER_TIMEOUT=400 run_with_reader "$(dirname "$0")/keys_check.py" "$out/keys.Clipmere"
  kill "$wm_pid" 2>/dev/null || true
fi
echo "ok"
