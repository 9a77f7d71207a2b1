#!/usr/bin/env bash
# The track rows and their buttons as a screen reader meets them in the running editor: after
# Move Down and its undo the reader walks the rows in the order the screen shows them, and a
# track's Mute and Solo toggled by the reader act as a click does (solo releases mute).
source "$(dirname "$0")/e2e_common.sh"
need_reader
write_project "$out/order.Clipmere" 10 "$(track_xml One)$(track_xml Two)$(track_xml Three)$(track_xml Four)"
READER_TIMEOUT=100 run_with_reader "$(dirname "$0")/readerorder_check.py" "$out/order.Clipmere"
echo "ok"
