#!/usr/bin/env bash
# Under a window manager the load's progress window has its frame centred on the main window's
# frame: at the program's start with a project named on its command line (the progress window
# shows before the window manager has placed the main window) and when the project is opened
# again with the main window moved and resized. The project holds enough sections for the
# progress window to stay a while; frames are read from _NET_FRAME_EXTENTS. Skipped without
# openbox.
source "$(dirname "$0")/e2e_common.sh"
command -v openbox >/dev/null && command -v xprop >/dev/null && command -v sox >/dev/null &&
  command -v python3 >/dev/null || { echo "skipped: no openbox, xprop, sox or python3"; exit 77; }
openbox >"$out/openbox.log" 2>&1 &
# (the window manager ends with the X server)
sleep 1
sox -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 1 sine 440 vol 0.3 2>/dev/null
project=$out/many.Clipmere
python3 - "$project" "$out/tone.wav" <<'PY'
import sys
project, tone = sys.argv[1], sys.argv[2]
rows = ['<?xml version="1.0" encoding="UTF-8"?>', '<ClipmereProject Version="1.12">',
        '  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="60"/></State>', '  <Tracks>']
for track in range(4):
    rows.append('    <Track Name="T%d"><Sections>' % track)
    for i in range(25000):
        rows.append('      <Section Name="s%d" Start="%d" From="0" To="1" Type="Audio">'
                    '<FileName>%s</FileName></Section>' % (i, 2 * i, tone))
    rows.append('    </Sections></Track>')
rows += ['  </Tracks>', '</ClipmereProject>']
open(project, 'w').write('\n'.join(rows) + '\n')
PY

# x y width height of a window's frame (nothing when the window has gone)
frame() {
  local g ext
  g=$(geometry "$1" 2>/dev/null) || return 0
  ext=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ',')
  # (a window being taken down has its extents cleared first)
  [ -n "$ext" ] && [ "$ext" != "0 0 0 0" ] || return 0
  read -r x y w h <<<"$g"
  read -r l r t b <<<"$ext"
  echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}
near() { [ $(($1 - $2)) -le 1 ] && [ $(($2 - $1)) -le 1 ]; }
# (awk reads the whole list: a reader that stops early would end xwininfo by SIGPIPE)
progress_id() { xwininfo -root -tree 2>/dev/null | awk '!f && /"Processing\.\.\."/ {print $1; f=1}'; }
main_id() { xdotool search --onlyvisible --name ' - Clipmere$|^Clipmere$' 2>/dev/null | awk 'NR == 1' || true; }

# Watches a load's progress window until it goes; checks its last frame seen against the main
# window's frame. $1 names the load.
check_load() {
  local id= deadline=$(($(date +%s) + 30 * wait_scale)) seen=0 last= now main mf
  while [ -z "$id" ]; do
    id=$(progress_id)
    [ "$(date +%s)" -lt "$deadline" ] || fail "$1: no progress window showed"
  done
  while now=$(frame "$id") && [ -n "$now" ]; do
    last=$now
    seen=$((seen + 1))
    [ "$seen" = 3 ] && import -window root "$out/$1.png" 2>/dev/null
    # (the main window has no frame until the window manager has mapped it)
    main=$(main_id)
    mf=
    [ -n "$main" ] && mf=$(frame "$main")
    [ -n "$mf" ] && read -r mx my mw mh <<<"$mf"
    [ "$(date +%s)" -lt "$deadline" ] || fail "$1: the load did not end"
    sleep 0.05
  done
  [ "$seen" -ge 3 ] || { echo "skipped: the load's progress window showed too briefly"; exit 77; }
  read -r px py pw ph <<<"$last"
  local want_x=$((mx + (mw - pw) / 2)) want_y=$((my + (mh - ph) / 2))
  [ "$want_y" -lt $((my + 15)) ] && want_y=$((my + 15))
  near "$px" "$want_x" && near "$py" "$want_y" ||
    fail "$1: the progress window's frame is at $px,$py ($pw x $ph), centred on the main window's frame ($mx,$my $mw x $mh) it is at $want_x,$want_y"
  echo "$1: progress at $px,$py over the main window at $mx,$my ($mw x $mh)"
}

start_program "$project"
# The main window's title is the project's name only once the load is done.
mx=0 my=0 mw=0 mh=0
check_load start
main=$(wait_window "many - Clipmere") || fail "the project did not open"
for place in "300 200" "40 380"; do
  read -r x y <<<"$place"
  xdotool windowsize "$main" 900 560
  xdotool windowmove "$main" "$x" "$y"
  sleep 0.5
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  keys ctrl+o
  sleep 1
  xdotool type --delay 5 "$project"
  keys Return
  # A Return that only took the name's completion leaves the chooser open: once more.
  sleep 0.5
  [ "$(visible_count "Open Project")" = 0 ] || keys Return
  check_load "moved-to-$x-$y"
  sleep 0.5
done
echo "ok"
