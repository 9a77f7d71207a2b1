#!/usr/bin/env bash
# Without a window manager, a window shown over another comes on top of it with the focus: the
# audio and video effect editors (F5 on a section), their "Add Effect" lists (whose windows were
# made at start-up, before the editors) opened twice each, and a dialog of the audio editor.
# The screen is photographed at each step in the road's folder.
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }

sox -n -r 44100 -c 2 -b 16 "$out/a.wav" synth 4 sine 440 vol 0.3 2>/dev/null
ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180 -frames:v 1 -pix_fmt rgb24 "$out/p.png"
write_project "$out/stacking.Clipmere" 12 "$(
  track_xml Sound "$(file_section_xml A Audio 0.5 4 "$out/a.wav")"
  track_xml Pictures "$(file_section_xml P Image 1 4 "$out/p.png")"
)"

READER_TIMEOUT=120 run_with_reader "$(dirname "$0")/stacking_check.py" "$out/stacking.Clipmere"
echo "ok"
