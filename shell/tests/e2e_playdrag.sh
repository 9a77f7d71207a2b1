#!/usr/bin/env bash
# Dragging the play line while the project plays (playdrag_check.py): the line follows the
# pointer, and on release playback goes on from the released time, heard on the PulseAudio null
# sink's monitor. Skipped without a PulseAudio server or a screen reader bus.
source "$(dirname "$0")/e2e_common.sh"
need_sound_road sox parec
monitor=$(pactl list short sources | awk '/\.monitor/ {print $2; exit}')
[ -n "$monitor" ] || { echo "skipped: no monitor source"; exit 77; }
# Silence up to 100 s, then 4 s of 440 Hz and 16 s of 1500 Hz: what sounds tells where
# playback is.
sox -n -r 44100 -c 2 -b 16 "$media/low.wav" synth 4 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$media/high.wav" synth 16 sine 1500 vol 0.5
sox "$media/low.wav" "$media/high.wav" "$media/late.wav"
# The view spans 1200 s, so the playing line creeps (about 1.5 px a second); the edit marker
# stands at 50 s.
cat >"$media/drag.Clipmere" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <State><Cursor Start="50" Finish="50"/><View Start="0" Finish="1200"/></State>
  <Tracks>$(track_xml Sound "$(file_section_xml Late Audio 100 20 "$media/late.wav")")
  </Tracks>
</ClipmereProject>
XML

export PLAYDRAG_MONITOR=$monitor
status=0
READER_TIMEOUT=90 run_with_reader "$(dirname "$0")/playdrag_check.py" "$media/drag.Clipmere" \
  || status=$?
[ $status -eq 0 ] || fail "the road failed (status $status)"
echo "ok"
