#!/usr/bin/env bash
# The caption editor on a real X server, as a user and a screen reader meet it: the text area
# is editable text named "Caption text" whose content and caret a screen reader reads while
# the user types; bold on a selection undone and typed over leaves the text as shown; every
# control has a name; closing after the edit asks to save, and Yes hands the typed caption to
# the caller. $1 is the editor harness, $2 the output folder.
source "$(dirname "$0")/../../../shell/tests/e2e_common.sh"
command -v dbus-run-session >/dev/null || { echo "skipped: no dbus-run-session"; exit 77; }
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "skipped: no at-spi bus launcher"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: no pyatspi"; exit 77; }

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
dbus-run-session -- bash -c '
  "$0" --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  sleep 0.5
  "$1" >"$3/caption.xml" 2>"$3/program.log" &
  app=$!
  status=0
  timeout 60 /usr/bin/python3 "$2" "$3" || status=$?
  if [ $status -eq 0 ]; then
    wait $app || { status=$?; echo "the editor ended with a failure: $(describe_status $status)"; }
  elif ! kill -0 $app 2>/dev/null; then
    wait $app && app_status=0 || app_status=$?
    echo "the editor had ended by itself: $(describe_status $app_status)"
  else
    kill $app 2>/dev/null || true
  fi
  kill $launcher 2>/dev/null || true
  exit $status
' "$launcher" "$program" "$(dirname "$0")/e2e_editor.py" "$out" || fail "the editor road failed"
grep -q '>Hello X</Span>' "$out/caption.xml" || fail "the caption lost the text: $(cat "$out/caption.xml")"
echo "ok"
