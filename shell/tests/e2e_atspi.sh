#!/usr/bin/env bash
# The editor as a screen reader reaches it: on a private accessibility bus, every menu and
# command has a name, the enabled states read right, and the about box and the options dialog
# open by their captions and show named controls.
source "$(dirname "$0")/e2e_common.sh"
command -v dbus-run-session >/dev/null || { echo "skipped: no dbus-run-session"; exit 77; }
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "skipped: no at-spi bus launcher"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: no pyatspi"; exit 77; }

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
dbus-run-session -- bash -c '
  set -e
  "$0" --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  sleep 0.5
  "$1" >"$3/program.log" 2>&1 &
  app=$!
  status=0
  timeout 90 /usr/bin/python3 "$2" || status=$?
  kill $app $launcher 2>/dev/null || true
  wait 2>/dev/null || true
  exit $status
' "$launcher" "$program" "$(dirname "$0")/atspi_check.py" "$out"
echo "ok"
