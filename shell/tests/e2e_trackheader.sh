#!/usr/bin/env bash
# The track header at each row height as a user and a screen reader meet it: the compact header
# for Small rows, the narrow vertical one for Normal and Large (each photographed), every
# control read with its name; the vertical volume bar dragged with the mouse and moved with its
# keys, each one undo step, and the volume heard in the fused project. $3 is projtool.
source "$(dirname "$0")/e2e_common.sh"
need_reader
projtool=$3
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }

# A 0.5 sine on the first track; the second track is empty.
sox -n -r 44100 -c 1 -b 16 "$out/tone.wav" synth 2 sine 440 vol 0.5
write_project "$out/header.Clipmere" 4 '
    <Track Name="Sound"><Sections>
      <Section Name="A" Start="0.0000000" From="0.0000000" To="2.0000000" Type="Audio"><FileName>'"$out"'/tone.wav</FileName></Section>
    </Sections></Track>
    <Track Name="Quiet"><Sections></Sections></Track>'

READER_TIMEOUT=100 run_with_reader "$(dirname "$0")/trackheader_check.py" "$out/header.Clipmere"

# The saved project fuses with the track at the volume the header shows: the fused level over
# the tone's is that percent.
"$projtool" fuse "$out/header.Clipmere" "$out/fused.wav" --format "IEEE float" >/dev/null 2>&1 \
  || fail "projtool could not fuse the saved project"
percent=$(cat "$out/volume")
# The RMS of the middle second of a file.
rms() { sox "$1" -n trim 0.5 1 stat 2>&1 | awk '/RMS +amplitude/{print $3}'; }
python3 - "$(rms "$out/tone.wav")" "$(rms "$out/fused.wav")" "$percent" <<'PY' || fail "the fused level does not follow the header's volume"
import sys
tone, fused, percent = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
ratio = fused / tone
print(f"fused RMS {fused:.4f} over the tone's {tone:.4f}: {ratio:.4f}, the header says {percent:.0f}%")
sys.exit(abs(ratio - percent / 100) > 0.005)
PY
echo "ok"
