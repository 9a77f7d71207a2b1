#!/usr/bin/env bash
# The effect bar in the real program, read and driven as a screen reader and a mouse do: the
# "Effect Toolbar" command hides and shows it, its tabs and controls are named, and dragging the
# "Invert Colour" tile onto a picture section with the mouse adds the effect, which Save writes.
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }

ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180 -frames:v 1 -pix_fmt rgb24 "$out/p.png"
write_project "$out/bar.Clipmere" 8 '
    <Track Name="Pictures"><Sections>
      <Section Name="P" Start="1.0000000" From="0.0000000" To="4.0000000" Type="Image"><FileName>'"$out"'/p.png</FileName></Section>
    </Sections></Track>'

run_with_reader "$(dirname "$0")/effectbar_check.py" "$out/bar.Clipmere"
grep -q 'Name="Invert Colour"' "$out/bar.Clipmere" || fail "the saved project has no Invert Colour"
echo "ok"
