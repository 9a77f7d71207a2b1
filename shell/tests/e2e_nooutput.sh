#!/usr/bin/env bash
# Play with no sound output to open (no sound server, no sound card) says why and plays
# nothing; once a sound server runs, the next Play plays through it without a restart.
# Skipped where a sound card could play without a server, or without PulseAudio and sox.
source "$(dirname "$0")/e2e_common.sh"
command -v pulseaudio >/dev/null && command -v pactl >/dev/null && command -v parec >/dev/null \
  && command -v sox >/dev/null || { echo "skipped: no pulseaudio, pactl, parec or sox"; exit 77; }
ls /dev/snd/pcm* >/dev/null 2>&1 && { echo "skipped: a sound card could play without a server"; exit 77; }
# A private server at a socket of our own, not yet running.
mkdir -p "$out/pulse"
chmod 700 "$out/pulse"
export PULSE_SERVER=unix:$out/pulse/native PULSE_RUNTIME_PATH=$out/pulse XDG_RUNTIME_DIR=$out/pulse
unset PULSE_COOKIE
pulse_pid=
stop_pulse() { [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null; pulse_pid=; }
trap 'st=$?; stop_pulse; (exit $st); cleanup' EXIT
pactl info >/dev/null 2>&1 && fail "a server answers at the private socket already"

media=$out/media
mkdir -p "$media"
sox -n -r 44100 -c 2 -e floating-point -b 32 "$media/tone.wav" synth 20 sine 440 vol 0.5
write_project "$media/tone.Clipmere" 20 "
    <Track Name=\"Track 1\"><Sections>
      <Section Name=\"tone\" Start=\"0\" From=\"0\" To=\"20\" Type=\"Audio\"><FileName>$media/tone.wav</FileName></Section>
    </Sections></Track>"

start_program "$media/tone.Clipmere"
win=$(wait_window "tone - Clipmere") || fail "the project did not open"
sleep 1
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys space
# The message box is the window titled "Clipmere" (the main window names the project).
for _ in $(seq 50); do [ "$(visible_count Clipmere)" -ge 1 ] && break; sleep 0.1; done
import -window root "$out/no-output.png"
[ "$(visible_count Clipmere)" -ge 1 ] || fail "Play with no sound output said nothing"
keys Return
for _ in $(seq 30); do [ "$(visible_count Clipmere)" = 0 ] && break; sleep 0.1; done
[ "$(visible_count Clipmere)" = 0 ] || fail "the message did not close"
import -window root "$out/after-message.png"

# The sound server starts; the same editor plays through it at the next Play.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=no --use-pid-file=no \
  --load=module-null-sink \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$out/pulse/native" \
  >"$out/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || fail "the private sound server did not start"
monitor=$(pactl list short sources | awk '/\.monitor/ {print $2; exit}')
[ -n "$monitor" ] || fail "the private server has no monitor source"
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys space
# A sanitizer build may take seconds to open the device: listen until the tone comes, for a
# while, before calling it a failure.
sleep 0.5
for _ in 1 2 3 4 5 6; do
  timeout 2 parec -d "$monitor" --format=s16le --rate=44100 --channels=2 --raw >"$out/heard.raw" 2>/dev/null || true
  peak=$(sox -t raw -r 44100 -e signed -b 16 -c 2 "$out/heard.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
  awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.2) }' && break
done
import -window root "$out/playing.png"
[ "$(visible_count Clipmere)" = 0 ] || fail "a message while the server runs"
awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.2) }' || fail "nothing heard after the server started (peak $peak)"
keys space
echo "ok: a message without output, then peak $peak through the new server"
