#!/usr/bin/env bash
# The window's plain keys while a mouse button is held on the timeline (heldkeys_check.py):
# they do nothing; released, they act.
source "$(dirname "$0")/e2e_common.sh"
need_reader
source "$(dirname "$0")/e2e_sections.sh"
write_two_track_project "$out/two.Clipmere"
run_with_reader "$(dirname "$0")/heldkeys_check.py" "$out/two.Clipmere"
echo "ok"
