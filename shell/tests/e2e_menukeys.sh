#!/usr/bin/env bash
# The menus from the keyboard alone, read as a screen reader reads them: Alt and the arrows
# walk the menu bar and every menu item without moving the edit marker, Alt+letter opens each
# menu and it stays open, Esc closes, and the Record menu's Audio Recorder opens by keys.
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
sox -n -r 44100 -c 2 -b 16 "$out/a.wav" synth 4 sine 440 vol 0.3 2>/dev/null
write_project "$out/menus.Clipmere" 10 "
    <Track Name=\"Sound\"><Sections>
      <Section Name=\"A\" Start=\"1\" From=\"0\" To=\"4\" Type=\"Audio\"><FileName>$out/a.wav</FileName></Section>
    </Sections></Track>"
READER_TIMEOUT=280 run_with_reader "$(dirname "$0")/menukeys_check.py" "$out/menus.Clipmere"
echo "ok"
