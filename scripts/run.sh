#!/usr/bin/env bash
# Installs what is missing, builds Clipmere and starts the editor.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" normal
if [ -x "$here/build/shell/clipmere" ]; then
  exec "$here/build/shell/clipmere" "$@"
fi
cat <<MSG
Clipmere is built, but its main window (the application shell) is not part of this build yet.
What runs today, from $here/build/tools:
  audiotool info|decode|convert|formats ...   read, decode and convert audio files
  projtool fuse PROJECT OUT [--from S] [--to S]   fuse a .Clipmere project to audio, WebM or a still
  projtool play PROJECT                       play a project through the sound device
The installer is $here/build/setup/package/cmsetup.
MSG
