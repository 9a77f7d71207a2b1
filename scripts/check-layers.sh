#!/usr/bin/env bash
# Fails when a folder includes a header from a folder above it in the dependency order
# platform -> audiofile -> project -> (playback effects videofx backends captions) -> shell.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
rank() {
  case "$1" in
    platform) echo 0 ;; audiofile) echo 1 ;; project) echo 2 ;;
    effects) echo 3 ;; videofx) echo 3 ;; playback) echo 4 ;; backends) echo 4 ;; captions) echo 4 ;;
    shell) echo 6 ;; plugins) echo 2 ;; setup) echo 2 ;; tools) echo 7 ;;
    *) echo -1 ;;
  esac
}
status=0
for dir in platform audiofile project effects videofx playback backends captions shell plugins setup; do
  [ -d "$dir" ] || continue
  mine=$(rank "$dir")
  while IFS= read -r line; do
    file=${line%%:*}
    case "$file" in */tests/*) continue ;; esac
    inc=$(sed -E 's/.*#include *"([^/"]+)\/.*/\1/' <<<"$line")
    r=$(rank "$inc")
    if [ "$r" -gt "$mine" ]; then
      echo "layering: $line"
      status=1
    fi
  done < <(grep -rnE '^#include *"[a-z]+/' "$dir" --include='*.h' --include='*.cpp' || true)
done
exit $status
