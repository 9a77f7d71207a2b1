#!/usr/bin/env bash
# Two editors at once over one state folder: each keeps its own auto-save copy. After the first
# is killed with kill -9, a third start offers the killed editor's copy and only that one; the
# copy of the editor that still runs is never offered nor touched.
source "$(dirname "$0")/e2e_common.sh"
export CLIPMERE_TEST_AUTOSAVE_SECONDS=1
state=$XDG_STATE_HOME/Clipmere

# The visible windows of process $1, newest last.
windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null || true; }
wait_windows() { # waits until process $1 shows at least $2 windows, while it runs
  for _ in $(seq $((150 * wait_scale))); do
    [ "$(windows_of "$1" | wc -l)" -ge "$2" ] && return 0
    kill -0 "$1" 2>/dev/null || { echo "process $1 ended before it showed $2 windows" >&2; return 1; }
    sleep 0.1
  done
  return 1
}
# An edit: a click on the master volume bar at the right edge of window $1, $2 px below the
# middle (each editor gets its own volume).
edit() {
  read -r x y w h < <(geometry "$1")
  xdotool mousemove $((x + w - 14)) $((y + h / 2 + $2)) click 1
}
wait_file() {
  for _ in $(seq 80); do [ -f "$1" ] && return 0; sleep 0.1; done
  return 1
}

start_program
first=$app_pid
wait_windows "$first" 1 || fail "no first window"
sleep 1
edit "$(windows_of "$first" | head -1)" 60
wait_file "$state/AutoSave-$first.Clipmere" || fail "no copy of the first editor"

start_program
second=$app_pid
wait_windows "$second" 1 || fail "no second window"
sleep 1.5
[ "$(windows_of "$second" | wc -l)" = 1 ] || fail "the second editor offered the first one's live copy"
xdotool mousemove 0 0
edit "$(windows_of "$second" | head -1)" 20
wait_file "$state/AutoSave-$second.Clipmere" || fail "no copy of the second editor"
sleep 1.2 # a few copies later: the content is stable
cp "$state/AutoSave-$first.Clipmere" "$out/first.Clipmere"
cp "$state/AutoSave-$second.Clipmere" "$out/second.Clipmere"
volume() { grep -o 'Volume="[0-9.]*"' "$1" | head -1; }
[ "$(volume "$out/first.Clipmere")" != "$(volume "$out/second.Clipmere")" ] ||
  fail "the two editors' edits cannot be told apart"

kill -9 "$first"
wait "$first" 2>/dev/null || true

start_program
third=$app_pid
wait_windows "$third" 2 || fail "no recovery question"
# A user answers once the question has the keys: in a slow (sanitizer) build it is shown a
# moment before it takes the focus, and a key pressed meanwhile goes to the window beneath.
question_focused() {
  local f
  f=$(xdotool getwindowfocus 2>/dev/null) || return 1
  windows_of "$third" | grep -qx "$f" || return 1
  read -r _ _ _ h < <(geometry "$f")
  [ "$h" -lt 400 ] # the question, not the main window
}
for _ in $(seq $((50 * wait_scale))); do question_focused && break; sleep 0.1; done
question_focused || fail "the recovery question did not take the keys"
import -window root "$out/question.png"
keys Return # Yes is the default
for _ in $(seq $((30 * wait_scale))); do [ "$(windows_of "$third" | wc -l)" = 1 ] && break; sleep 0.1; done
[ "$(windows_of "$third" | wc -l)" = 1 ] || fail "more than one question, or it stayed open"
# The killed editor's copy is now the third editor's own; the second editor's is as it was.
[ -f "$state/AutoSave-$first.Clipmere" ] && fail "the recovered copy was not taken over"
wait_file "$state/AutoSave-$third.Clipmere" || fail "the recovered copy is gone"
[ "$(volume "$out/first.Clipmere")" = "$(volume "$state/AutoSave-$third.Clipmere")" ] ||
  fail "the recovered project is not the killed editor's"
cmp -s "$out/second.Clipmere" "$state/AutoSave-$second.Clipmere" || fail "the running editor's copy changed"
kill -0 "$second" || fail "the second editor ended"
import -window root "$out/recovered.png"

# The third editor closes in order: it asks to save the recovered work, and No drops only its
# own copy.
win=$(windows_of "$third" | head -1)
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys alt+F4
wait_windows "$third" 2 || fail "closing did not ask to save the recovered project"
keys alt+n
wait_exit 10 || fail "the third editor did not close after No"
[ -f "$state/AutoSave-$third.Clipmere" ] && fail "the third editor left its copy"
[ -f "$state/AutoSave-$second.Clipmere" ] || fail "the second editor's copy went"
kill -9 "$second"
echo "ok"
