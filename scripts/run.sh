#!/usr/bin/env bash
# Installs what is missing, builds Clipmere and starts the editor.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" normal
if [ -x "$here/build/shell/clipmere" ]; then
  exec "$here/build/shell/clipmere" "$@"
fi
echo "The editor's window is not built yet. Built so far: the libraries and command-line tools in $here/build."
ls "$here/build/tools" 2>/dev/null || true
