#!/usr/bin/env bash
# Names and effects changed in the real program as a user changes them, each then undone and
# redone: a track renamed in Track Settings, a section in its settings dialog, and in the audio
# effect editor effects added, moved and removed and a setting changed. Save writes each state.
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v sox >/dev/null || { echo "skipped: no sox"; exit 77; }

sox -n -r 44100 -c 2 "$out/a.wav" synth 3 sine 440 vol 0.3
write_project "$out/names.Clipmere" 8 '
    <Track Name="Track 1"><Sections>
      <Section Name="A" Start="1.0000000" From="0.0000000" To="3.0000000" Type="Audio"><FileName>'"$out"'/a.wav</FileName></Section>
    </Sections></Track>'

# Every wait of the check has its own limit of 10-30 s, so a hang fails there; the whole check's
# limit only bounds its length: about 110-140 s beside two sanitizer suites and five builds
# (load 40), scaled for a sanitizer build and under the test's own limit (240 s, scaled alike).
READER_TIMEOUT=$((210 * wait_scale)) run_with_reader "$(dirname "$0")/nameseffects_check.py" "$out/names.Clipmere"
echo "ok"
