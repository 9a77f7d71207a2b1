#!/usr/bin/env bash
# Speech rate and pitch typed in Speech Section Settings are kept exactly, for both signs: a
# table of values is typed into the dialog of one section each, OK and Save Project write them;
# the editor is started again on the saved file, each dialog shows the stored values, and OK
# without a change, twice, records no undo step and leaves the file as it was.
# Skipped without espeak-ng (no voices, no speech sections).
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v espeak-ng >/dev/null || { echo "skipped: espeak-ng is missing"; exit 77; }

# One track with one speech section (stored rate 2, pitch 2) for each row of the table that
# speechsettings_check.py types. The sections end well before their words do: nothing is cut
# back at opening.
tracks=
for row in 1 2 3 4 5 6 7 8; do
  tracks+=$(track_xml "T$row" "<Section Name=\"S$row\" Start=\"0\" From=\"0\" To=\"0.3\" Type=\"Speech\" VoiceRate=\"2\" VoicePitch=\"2\"><Text>One two</Text></Section>")
done
write_project "$out/speech.Clipmere" 4 "$tracks"

SPEECH_PHASE=type READER_TIMEOUT=$((230 * wait_scale)) READER_OWN_EXIT=1 \
  run_with_reader "$(dirname "$0")/speechsettings_check.py" "$out/speech.Clipmere" \
  || fail "typing the values failed"
cp "$out/speech.Clipmere" "$out/typed.Clipmere"
SPEECH_PHASE=unchanged READER_TIMEOUT=$((230 * wait_scale)) READER_OWN_EXIT=1 \
  run_with_reader "$(dirname "$0")/speechsettings_check.py" "$out/speech.Clipmere" \
  || fail "OK without a change failed"
echo "ok"
