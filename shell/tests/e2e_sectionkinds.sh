#!/usr/bin/env bash
# A project with one section of every kind (audio, video, image, caption, overlay, speech) made
# from sox and ffmpeg files: the editor opens it, plays a little, opens and closes each
# section's settings editor (a double click) and effect editor (F5) with Escape, and quits with
# Alt+F4 (answering No to saving the selection). In the sanitizer build the program's log must
# hold no AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer report.
source "$(dirname "$0")/e2e_common.sh"
use_session_pulse
need_reader
for tool in sox ffmpeg; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
media=$out/media
mkdir -p "$media"
sox -n -r 44100 -c 2 -b 16 "$media/tone.wav" synth 4 sine 440 vol 0.3
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi \
  -i sine=frequency=300:duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac "$media/clip.mp4"
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 "$media/still.png"
# The speech section ends before its words do (they take about 1 s): one longer than its speech
# would be cut at opening, with a message box in front of the window.
write_project "$media/kinds.Clipmere" 10 "$(
  track_xml Sound "$(file_section_xml Tone Audio 0 4 "$media/tone.wav")"
  track_xml Film "$(file_section_xml Clip Video 0 3 "$media/clip.mp4")"
  track_xml Picture "$(file_section_xml Still Image 0 3 "$media/still.png")"
  track_xml Words "$(caption_section_xml Hello 0 3 '#FFFFFFFF' Hello)"
  track_xml Panel '<Section Name="Board" Start="0" From="0" To="3" Type="Overlay" Width="320" Height="240"/>'
  track_xml Voice '<Section Name="Say" Start="0" From="0" To="0.8" Type="Speech"><Text>One two three</Text></Section>'
)"

# Fontconfig keeps its caches until the process ends (as the test programs tell LeakSanitizer).
printf 'leak:libfontconfig\n' >"$out/lsan.supp"
export LSAN_OPTIONS=suppressions=$out/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}
# The program must end by itself after the check's Alt+F4, with status 0.
status=0
READER_TIMEOUT=240 READER_OWN_EXIT=1 run_with_reader "$(dirname "$0")/sections_check.py" \
  "$media/kinds.Clipmere" || status=$?
if grep -E -n "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$out/program.log"; then
  fail "a sanitizer report (see $out/program.log)"
fi
[ $status -eq 0 ] || fail "the road failed (status $status)"
echo "ok"
