#!/usr/bin/env bash
# Every help page the program opens is shipped: the page names in the sources (dialogs' help
# keys, the Contents command, the audio file pages) each have a page in shell/help and a copy
# in the built Help folder beside the program.
# Usage: help_pages_check.sh SOURCE_ROOT BUILT_HELP_FOLDER
set -euo pipefail
root=$1
built=$2
keys=$(grep -rhoE --include='*.cpp' --include='*.h' '"[A-Za-z0-9_]+\.html"' \
         "$root"/{audiofile,captions,effects,platform,playback,plugins,project,shell,videofx} \
         --exclude-dir=tests | tr -d '"' | sort -u)
[ -n "$keys" ] || { echo "no help keys found under $root" >&2; exit 1; }
missing=0
for key in $keys; do
  if [ ! -f "$root/shell/help/$key" ]; then
    echo "help key $key: no page shell/help/$key" >&2
    missing=1
  elif [ ! -f "$built/$key" ]; then
    echo "help key $key: not copied to $built" >&2
    missing=1
  fi
done
[ $missing -eq 0 ] && echo "$(echo "$keys" | wc -l) help keys, each with its page"
exit $missing
