#!/usr/bin/env bash
# Fails when a file includes a header from a layer above its own in the dependency order
# platform -> audiofile -> project -> playback's stream layer -> (effects videofx)
#   -> (playback backends captions) -> shell.
# The stream layer is the part of playback the effects build on: the pull-model sample stream
# (transform), the resampler and the Fourier tools. Its files rank below effects, so they may
# include nothing of effects or of the rest of playback; the playback engine ranks above
# effects and runs their chains.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
rank() {
  case "$1" in
    playback/transform.* | playback/resampler.* | playback/fourier.*) echo 25 ; return ;;
  esac
  case "${1%%/*}" in
    platform) echo 0 ;; audiofile) echo 10 ;; project) echo 20 ;;
    effects) echo 30 ;; videofx) echo 30 ;; playback) echo 40 ;; backends) echo 40 ;; captions) echo 40 ;;
    shell) echo 60 ;; plugins) echo 20 ;; setup) echo 20 ;; tools) echo 70 ;;
    *) echo -1 ;;
  esac
}
status=0
for dir in platform audiofile project effects videofx playback backends captions shell plugins setup; do
  [ -d "$dir" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    case "$file" in */tests/*) continue ;; esac
    mine=$(rank "$file")
    inc=$(sed -E 's/.*#include *"([^"]+)".*/\1/' <<<"$line")
    r=$(rank "$inc")
    if [ "$r" -gt "$mine" ]; then
      echo "layering: $line"
      status=1
    fi
  done < <(grep -rnE '^#include *"[a-z]+/' "$dir" --include='*.h' --include='*.cpp' || true)
done
exit $status
