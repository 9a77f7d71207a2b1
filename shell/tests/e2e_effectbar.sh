#!/usr/bin/env bash
# The effect bar in the real program, read and driven as a screen reader and a mouse do: the
# "Effect Toolbar" command hides and shows it, its tabs and controls are named, and dragging the
# "Invert Colour" tile onto a picture section with the mouse adds the effect, which Save writes.
source "$(dirname "$0")/e2e_common.sh"
command -v dbus-run-session >/dev/null || { echo "skipped: no dbus-run-session"; exit 77; }
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "skipped: no at-spi bus launcher"; exit 77; }
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: no pyatspi"; exit 77; }
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }

ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180 -frames:v 1 -pix_fmt rgb24 "$out/p.png"
cat >"$out/bar.Clipmere" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="8"/></State>
  <Tracks>
    <Track Name="Pictures"><Sections>
      <Section Name="P" Start="1.0000000" From="0.0000000" To="4.0000000" Type="Image"><FileName>$out/p.png</FileName></Section>
    </Sections></Track>
  </Tracks>
</ClipmereProject>
XML

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
dbus-run-session -- bash -c '
  set -e
  "$0" --launch-immediately >/dev/null 2>&1 &
  launcher=$!
  sleep 0.5
  "$1" "$3/bar.Clipmere" >"$3/program.log" 2>&1 &
  app=$!
  status=0
  timeout 90 /usr/bin/python3 "$2" "$3" || status=$?
  kill $app $launcher 2>/dev/null || true
  wait 2>/dev/null || true
  exit $status
' "$launcher" "$program" "$(dirname "$0")/effectbar_check.py" "$out"
grep -q 'Name="Invert Colour"' "$out/bar.Clipmere" || fail "the saved project has no Invert Colour"
echo "ok"
