#!/usr/bin/env bash
# Space plays the project through the sound device: the PulseAudio null sink's monitor hears
# the project's tone; space again stops it; Play, Stop and Play pressed at once play; the window
# closed right after a Stop ends cleanly. Then the same for the sound of an MP4 video whose
# sound is AC-3, opened by the reader a video's sound is opened with (it played silent once).
# Skipped without a PulseAudio server.
source "$(dirname "$0")/e2e_common.sh"
use_session_pulse
command -v sox >/dev/null && command -v parec >/dev/null && pactl info >/dev/null 2>&1 \
  || { echo "skipped: no sox, parec or PulseAudio"; exit 77; }
monitor=$(pactl list short sources | awk '/\.monitor/ {print $2; exit}')
[ -n "$monitor" ] || { echo "skipped: no monitor source"; exit 77; }
media=$out/media
mkdir -p "$media"
sox -n -r 44100 -c 2 -e floating-point -b 32 "$media/tone.wav" synth 20 sine 440 vol 0.5
cat >"$media/tone.Clipmere" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <Settings><Audio Volume="1.000000" Channels="2" /></Settings>
  <Tracks>
    <Track Name="Track 1" Row="0" Sections="1" Length="20.0000000" Selected="Yes">
      <Sections>
        <Section Name="tone" Row="0" Start="0.0000000" From="0.0000000" To="20.0000000" Colour="#FFFF0000" Speed="1.00000000" Type="Audio">
          <FileName>$media/tone.wav</FileName>
        </Section>
      </Sections>
    </Track>
  </Tracks>
</ClipmereProject>
XML

# Peak of what the monitor hears for $1 seconds.
listen() {
  timeout "$1" parec -d "$monitor" --format=s16le --rate=44100 --channels=2 --raw >"$out/heard.raw" 2>/dev/null || true
  sox -t raw -r 44100 -e signed -b 16 -c 2 "$out/heard.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}'
}

start_program "$media/tone.Clipmere"
win=$(wait_window "tone - Clipmere") || fail "the project did not open"
sleep 1
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys space
# A sanitizer build may take seconds to open the device: listen until the tone comes, for a
# while, before calling it a failure.
sleep 0.5
for _ in 1 2 3 4 5 6; do
  peak=$(listen 2)
  awk -v p="$peak" 'BEGIN { exit !(p > 0.2) }' && break
done
import -window root "$out/playing.png"
awk -v p="$peak" 'BEGIN { exit !(p > 0.2) }' || fail "nothing heard while playing (peak $peak)"
keys space
# A loaded machine may take a moment to deliver the key and for the monitor to fall
# silent: listen again for a few seconds before calling it a failure.
quiet=1
for _ in 1 2 3 4 5 6; do
  sleep 0.3
  quiet=$(listen 1)
  awk -v p="$quiet" 'BEGIN { exit !(p < 0.2) }' && break
done
awk -v p="$quiet" 'BEGIN { exit !(p < 0.2) }' || fail "still playing after space (peak $quiet)"
# Play, Stop and Play pressed at once, the first run winding down while the last is asked: the
# last Play plays, and Space stops it. The presses are 20 ms apart, as a quick hand's are: a
# press stamped with the same time as the release before it is a held key's repeat, which the
# window leaves alone.
xdotool key --delay 20 space space space
sleep 0.5
for _ in 1 2 3 4 5 6; do
  again=$(listen 2)
  awk -v p="$again" 'BEGIN { exit !(p > 0.2) }' && break
done
awk -v p="$again" 'BEGIN { exit !(p > 0.2) }' || fail "Play, Stop, Play at once: nothing heard (peak $again)"
keys space
for _ in 1 2 3 4 5 6; do
  sleep 0.3
  quiet=$(listen 1)
  awk -v p="$quiet" 'BEGIN { exit !(p < 0.2) }' && break
done
awk -v p="$quiet" 'BEGIN { exit !(p < 0.2) }' || fail "still playing after Play, Stop, Play, Stop (peak $quiet)"
# Closed (Alt+F4) right after Stop, while the run winds down: the program ends by itself, cleanly.
keys space
sleep 0.5
closing=$app_pid
xdotool key --delay 0 space alt+F4
wait_exit $((15 * wait_scale)) || fail "the program did not end when closed right after Stop"
wait "$closing" && closed=0 || closed=$?
[ "$closed" -eq 0 ] || fail "closed right after Stop, the program ended with $(describe_status "$closed")"
command -v ffmpeg >/dev/null || { echo "ok: peak $peak while playing, $quiet after stopping (no ffmpeg: no video)"; exit 0; }
ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=25:duration=20 -f lavfi \
  -i "sine=f=440:r=48000:d=20,volume=4" -ac 2 -c:v mpeg4 -c:a ac3 "$media/clip.mp4" \
  || fail "ffmpeg could not make the video"
write_project "$media/clip.Clipmere" 20 "$(track_xml Picture "$(file_section_xml clip Video 0 19 "$media/clip.mp4")")
    <Track Name=\"Sound\"><Sections><Section Name=\"clip\" Start=\"0\" From=\"0\" To=\"19\" Type=\"Audio\" Decoder=\"Media Foundation &lt;Brevix*&gt;\"><FileName>$media/clip.mp4</FileName></Section></Sections></Track>"
start_program "$media/clip.Clipmere"
win=$(wait_window "clip - Clipmere") || fail "the video project did not open"
sleep 1
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys space
sleep 0.5
for _ in 1 2 3 4 5 6; do
  heard=$(listen 2)
  awk -v p="$heard" 'BEGIN { exit !(p > 0.2) }' && break
done
import -window root "$out/video-playing.png"
awk -v p="$heard" 'BEGIN { exit !(p > 0.2) }' || fail "the video's AC-3 sound played silent (peak $heard)"
keys space
echo "ok: peak $peak while playing, $quiet after stopping; the video's sound $heard"
