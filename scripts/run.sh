#!/usr/bin/env bash
# Installs what is missing, builds Clipmere and starts the editor (arguments go to the editor:
# `scripts/run.sh [PROJECT] [-d2d|-dx9|-gdi|-gpu]`).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" normal
exec "$here/build/shell/clipmere" "$@"
