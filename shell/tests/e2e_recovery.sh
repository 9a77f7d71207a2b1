#!/usr/bin/env bash
# An edit left longer than the auto-save interval survives kill -9: the next start asks to
# recover; Esc keeps the copy for the start after, where Yes brings the project back marked
# modified (closing then asks to save).
source "$(dirname "$0")/e2e_common.sh"
export CLIPMERE_TEST_AUTOSAVE_SECONDS=1
state=$XDG_STATE_HOME/Clipmere

start_program
copy=$state/AutoSave-$app_pid.Clipmere
win=$(wait_window Clipmere) || fail "no main window"
sleep 1
read -r x y w h < <(geometry "$win")
# An edit: a click on the master volume bar at the right edge.
xdotool mousemove $((x + w - 14)) $((y + h / 2 + 60)) click 1
for _ in $(seq 60); do [ -f "$copy" ] && break; sleep 0.1; done
[ -f "$copy" ] || fail "no auto-save copy"
grep -q 'ClipmereProject' "$copy" || fail "the copy is no project"
[ "$(stat -c %a "$(dirname "$copy")")" = 700 ] || fail "state folder not private"
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

# Esc on the question is no answer: the copy stays, nothing is recovered, and the editor
# closes without asking to save.
start_program
for _ in $(seq 100); do [ "$(visible_count Clipmere)" -ge 2 ] && break; sleep 0.1; done
[ "$(visible_count Clipmere)" -ge 2 ] || fail "no recovery question"
import -window root "$out/question-dismissed.png"
keys Escape
for _ in $(seq $((30 * wait_scale))); do [ "$(visible_count Clipmere)" = 1 ] && break; sleep 0.1; done
[ "$(visible_count Clipmere)" = 1 ] || fail "question still open after Esc"
[ -f "$copy" ] || fail "Esc on the question deleted the copy"
win=$(wait_window Clipmere)
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys alt+F4
wait_exit 10 || fail "the editor asked something at close after Esc: nothing was to be recovered"
[ -f "$copy" ] || fail "the copy went at the close after Esc"

# The next start asks again.
start_program
for _ in $(seq 100); do [ "$(visible_count Clipmere)" -ge 2 ] && break; sleep 0.1; done
[ "$(visible_count Clipmere)" -ge 2 ] || fail "no recovery question at the start after Esc"
import -window root "$out/question.png"
keys Return # Yes is the default
# The project is read back under a progress window (seconds in a sanitizer's build); the copy
# stays until the project is saved under a name, now as this editor's own.
own=$state/AutoSave-$app_pid.Clipmere
for _ in $(seq $((50 * wait_scale))); do
  [ "$(visible_count Clipmere)" = 1 ] && [ -f "$own" ] && break
  sleep 0.1
done
[ "$(visible_count Clipmere)" = 1 ] || fail "question still open"
[ -f "$own" ] || fail "the copy went before the project was saved"
import -window root "$out/recovered.png"
win=$(wait_window Clipmere)
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys alt+F4
for _ in $(seq 50); do [ "$(visible_count Clipmere)" -ge 2 ] && break; sleep 0.1; done
[ "$(visible_count Clipmere)" -ge 2 ] || fail "closing did not ask to save: the project was not modified"
keys alt+n
wait_exit 10 || fail "did not close after No"
echo "ok"
