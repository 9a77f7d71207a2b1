#!/usr/bin/env bash
# Routing set through a screen reader is kept: on a private accessibility bus, the Toggle
# action on input 1 and output 2 of Audio Section Settings connects them, OK and Save Project
# keep it, and a fuse of the saved project (projtool) plays the left channel on the right too.
# $3 is projtool.
source "$(dirname "$0")/e2e_common.sh"
need_reader
projtool=$3
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
# A tone on the left, silence on the right.
sox -n -r 44100 -c 2 -b 16 "$out/a.wav" synth 2 sine 440 vol 0.5 remix 1 0 2>/dev/null
write_project "$out/routing.Clipmere" 10 "
    <Track Name=\"Sound\"><Sections>
      <Section Name=\"A\" Start=\"0\" From=\"0\" To=\"2\" Type=\"Audio\"><FileName>$out/a.wav</FileName></Section>
    </Sections></Track>"
right() { # the RMS level of the right channel of $1
  sox "$1" -n remix 2 stat 2>&1 | awk '/RMS     amplitude/ {print $3}'
}
"$projtool" fuse "$out/routing.Clipmere" "$out/before.wav" >/dev/null 2>&1 || fail "projtool could not fuse the project"
awk -v r="$(right "$out/before.wav")" 'BEGIN { exit !(r < 0.001) }' || fail "the right channel is not silent before"
run_with_reader "$(dirname "$0")/routing_check.py" "$out/routing.Clipmere" || fail "the reader's road failed"
"$projtool" fuse "$out/routing.Clipmere" "$out/after.wav" >/dev/null 2>&1 || fail "projtool could not fuse the saved project"
level=$(right "$out/after.wav")
awk -v r="$level" 'BEGIN { exit !(r > 0.2) }' || fail "the right channel of the fuse has RMS $level: the routing was not kept"
echo "ok"
