#!/usr/bin/env bash
# A playing project left for another at once, while the stopped run still winds down: Play,
# Stop and New pressed together; Play, Stop and Open; Play and New without Stop; Play, Open and
# Undo; then a seeded run of 20 such sequences with random short gaps (CLIPMERE_SEED sets the
# seed; it is printed). After each: the program runs, a new project saves without a section,
# the opened one plays its tone, and the window closes cleanly right after a Play.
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
write_project "$media/tone.Clipmere" 20 \
  "$(track_xml "Track 1" "$(file_section_xml tone Audio 0 20 "$media/tone.wav")")"
cp "$media/tone.Clipmere" "$media/tone.saved"

# Peak of what the monitor hears for $1 seconds.
listen() {
  timeout "$1" parec -d "$monitor" --format=s16le --rate=44100 --channels=2 --raw >"$out/heard.raw" 2>/dev/null || true
  sox -t raw -r 44100 -e signed -b 16 -c 2 "$out/heard.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}'
}
loud() { awk -v p="$1" 'BEGIN { exit !(p > 0.2) }'; }
# Listens until the tone is heard (a loaded machine, or a sanitizer build, opens the device late).
hears_tone() {
  local peak
  for _ in 1 2 3 4 5 6; do
    peak=$(listen 2)
    loud "$peak" && return 0
  done
  return 1
}
hears_silence() {
  local peak
  for _ in 1 2 3 4 5 6; do
    sleep 0.3
    peak=$(listen 1)
    loud "$peak" || return 0
  done
  return 1
}
alive() {
  kill -0 "$app_pid" 2>/dev/null && return 0
  wait "$app_pid" && status=0 || status=$?
  fail "$1: the program ended with $(describe_status "$status")"
}
focus() { xdotool windowfocus --sync "$win" 2>/dev/null || true; }
# The Open dialog, answered with the tone's project.
open_tone() {
  wait_window "Open Project" >/dev/null || fail "$1: Ctrl+O opened no dialog"
  sleep 0.3
  xdotool type --delay 10 "$media/tone.Clipmere"
  keys Return
  for _ in $(seq 100); do [ "$(visible_count 'Open Project')" = 0 ] && break; sleep 0.1; done
  [ "$(visible_count 'Open Project')" = 0 ] || fail "$1: the open dialog stayed"
}
# The new project saved under $2: it holds no section; the program runs on.
check_new() {
  alive "$1"
  focus
  keys alt+f a
  wait_window "Save Project As" >/dev/null || fail "$1: File > Save Project As showed no dialog"
  sleep 0.3
  xdotool type --delay 10 "$media/$2"
  keys Return
  for _ in $(seq 100); do [ -f "$media/$2.Clipmere" ] && break; sleep 0.1; done
  [ -f "$media/$2.Clipmere" ] || fail "$1: the new project was not written"
  [ "$(grep -c '<Section[ >]' "$media/$2.Clipmere" || true)" = 0 ] \
    || fail "$1: the new project holds sections of the last one"
  alive "$1"
}
# The opened project plays its tone and stops; its file is as saved.
check_open() {
  alive "$1"
  cmp -s "$media/tone.Clipmere" "$media/tone.saved" || fail "$1: the project file changed"
  focus
  keys space
  hears_tone || fail "$1: the opened project does not play"
  keys space
  hears_silence || fail "$1: the opened project plays on after Stop"
  alive "$1"
}

start_program "$media/tone.Clipmere"
win=$(wait_window "tone - Clipmere") || fail "the project did not open"
sleep 1
focus
keys space
hears_tone || fail "nothing heard while playing"

# Play, Stop and New at once (20 ms apart, as a quick hand's keys are).
xdotool key --delay 20 space ctrl+n
sleep 0.5
check_new "Play, Stop, New" new1
# Open again, play, Stop and Open at once.
keys ctrl+o
open_tone "Open"
focus
keys space
sleep 0.5
xdotool key --delay 20 space ctrl+o
open_tone "Play, Stop, Open"
check_open "Play, Stop, Open"
# Play and New without Stop.
focus
keys space
sleep 0.5
xdotool key --delay 20 ctrl+n
sleep 0.5
check_new "Play, New" new2
# Play, Open and Undo: the opened project has nothing to undo and plays.
keys ctrl+o
open_tone "Open"
focus
keys space
sleep 0.5
keys ctrl+o
open_tone "Play, Open"
focus
keys ctrl+z
check_open "Play, Open, Undo"

# The seeded run: each step plays, waits a random short while (0-300 ms), then Stop and New,
# New alone, or Stop and Open, with random gaps between the keys.
seed=${CLIPMERE_SEED:-$(date +%s)}
echo "seed $seed"
RANDOM=$seed
gap() { printf '0.%03d' $((RANDOM % 300)); }
opened=1
for i in $(seq 20); do
  focus
  if [ "$opened" = 0 ]; then
    keys ctrl+o
    open_tone "run $i (seed $seed): Open"
    focus
  fi
  keys space
  sleep "$(gap)"
  case $((RANDOM % 3)) in
  0)
    xdotool key --delay $((RANDOM % 60)) space ctrl+n
    opened=0
    ;;
  1)
    xdotool key --delay $((RANDOM % 60)) ctrl+n
    opened=0
    ;;
  2)
    xdotool key --delay $((RANDOM % 60)) space ctrl+o
    open_tone "run $i (seed $seed): Play, Stop, Open"
    opened=1
    ;;
  esac
  sleep "$(gap)"
  alive "run $i (seed $seed)"
done
if [ "$opened" = 0 ]; then
  check_new "after the seeded run (seed $seed)" new3
  focus
  keys ctrl+o
  open_tone "after the seeded run (seed $seed): Open"
fi
check_open "after the seeded run (seed $seed)"
import -window root "$out/after.png"

# Closed (Alt+F4) right after Play, while the run starts: the program ends by itself, cleanly.
focus
keys space
sleep 0.3
closing=$app_pid
xdotool key --delay 0 alt+F4
wait_exit $((15 * wait_scale)) || fail "the program did not end when closed while playing"
wait "$closing" && closed=0 || closed=$?
[ "$closed" -eq 0 ] || fail "closed while playing, the program ended with $(describe_status "$closed")"
echo "ok: seed $seed"
