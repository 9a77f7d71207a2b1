#!/usr/bin/env bash
# The editor's dialogs as a screen reader reaches them: each opens by its menu item (sections
# chosen with the mouse first), and every control it shows reads a name, a role that says what
# it is, its value and its states, a drop-down its label, and a message box its text.
# Set CLIPMERE_SHOTS to a folder to photograph each window as well.
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }

sox -n -r 44100 -c 2 "$out/a.wav" synth 6 sine 440 vol 0.25
ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180 -frames:v 1 -pix_fmt rgb24 "$out/p.png"
cat >"$out/windows.Clipmere" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="12"/></State>
  <Tracks>
    <Track Name="Sound"><Sections>
      <Section Name="A" Start="0.0000000" From="0.0000000" To="6.0000000" Type="Audio"><FileName>$out/a.wav</FileName></Section>
      <Section Name="B" Start="7.0000000" From="0.0000000" To="3.0000000" Type="Audio"><FileName>$out/a.wav</FileName></Section>
    </Sections></Track>
    <Track Name="Pictures"><Sections>
      <Section Name="P" Start="2.0000000" From="0.0000000" To="4.0000000" Type="Image"><FileName>$out/p.png</FileName></Section>
    </Sections></Track>
  </Tracks>
</ClipmereProject>
XML

run_with_reader "$(dirname "$0")/windows_check.py" "$out/windows.Clipmere"
echo "ok"
