#!/usr/bin/env bash
# The editor as a screen reader reaches it: on a private accessibility bus, every menu and
# command has a name, the enabled states read right, and the about box and the options dialog
# open by their captions and show named controls.
source "$(dirname "$0")/e2e_common.sh"
need_reader
run_with_reader "$(dirname "$0")/atspi_check.py"
echo "ok"
