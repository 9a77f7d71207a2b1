#!/usr/bin/env bash
# The editors as a screen reader and a keyboard user meet them: on a private accessibility bus
# the audio effect editor (F5 on an audio section) with "Add Audio Effect", the graph generator
# and the preset name, the video effect editor (F5 on a picture section) with "Add Video
# Effect", the effect setting list, the caption editor (a double click on a caption section) and
# the effect bar each read every shown control's name, role, value and state; the setting rows'
# editors are in the tree under the settings list and next in the Tab order after it. Each
# window is photographed at its opening size and at its smallest (in the road's folder, for a
# person to look at); the transcript of what was read is beside them.
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }
command -v xprop >/dev/null || { echo "skipped: no xprop"; exit 77; }

sox -n -r 44100 -c 2 -b 16 "$out/a.wav" synth 4 sine 440 vol 0.3 2>/dev/null
ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180 -frames:v 1 -pix_fmt rgb24 "$out/p.png"
write_project "$out/editors.Clipmere" 12 "$(
  track_xml Sound "$(file_section_xml A Audio 0.5 4 "$out/a.wav")"
  track_xml Pictures "$(file_section_xml P Image 1 4 "$out/p.png")"
  track_xml Titles "$(caption_section_xml C 6 4 '#FFFF0000' Hello)"
)"

READER_TIMEOUT=200 run_with_reader "$(dirname "$0")/a11y_editors_check.py" "$out/editors.Clipmere"
echo "ok"
