#!/usr/bin/env bash
# The window changes the project while it plays (playhold_check.py): a project of audio, video,
# caption, speech and overlay sections plays while its sound file changes and the window is
# activated, Track Height changes, the master volume moves, and Stop and Play All are pressed
# within the first picture's wait. The editor checks that every change of the model runs inside
# the engine's hold, and stops with the change's name when one does not: it must run through
# all of it, and its log must hold no such stop (nor a sanitizer report in those builds).
# Skipped without a PulseAudio server (nothing would play).
source "$(dirname "$0")/e2e_common.sh"
need_sound_road sox ffmpeg
sox -n -r 44100 -c 2 -b 16 "$media/tone.wav" synth 8 sine 440 vol 0.3
ffmpeg -v error -f lavfi -i testsrc=size=640x360:rate=25:duration=8 -f lavfi \
  -i sine=frequency=300:duration=8 -c:v libx264 -pix_fmt yuv420p -c:a aac "$media/clip.mp4"
write_project "$media/hold.Clipmere" 10 "$(
  track_xml Sound "$(file_section_xml Tone Audio 0 8 "$media/tone.wav")"
  track_xml Film "$(file_section_xml Clip Video 0 8 "$media/clip.mp4")"
  track_xml Words "$(caption_section_xml Hello 0 8 '#FFFFFFFF' Hello)"
  track_xml Panel '<Section Name="Board" Start="1" From="0" To="6" Type="Overlay" Width="320" Height="240"/>'
  track_xml Voice '<Section Name="Say" Start="0" From="0" To="0.8" Type="Speech"><Text>One two three</Text></Section>'
)"

printf 'leak:libfontconfig\n' >"$out/lsan.supp"
export LSAN_OPTIONS=suppressions=$out/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}
status=0
READER_TIMEOUT=150 run_with_reader "$(dirname "$0")/playhold_check.py" "$media/hold.Clipmere" \
  || status=$?
if grep -n "changed the model outside its hold" "$out/program.log"; then
  fail "a change of the model outside the hold (see $out/program.log)"
fi
if grep -E -n "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|WARNING: ThreadSanitizer" \
     "$out/program.log"; then
  fail "a sanitizer report (see $out/program.log)"
fi
[ $status -eq 0 ] || fail "the road failed (status $status)"
echo "ok"
