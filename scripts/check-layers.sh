#!/usr/bin/env bash
# Fails when a file includes a header from a layer above its own in the dependency order
#   platform -> audiofile -> streams -> project -> project/edits -> (effects videofx)
#     -> (playback backends captions) -> user interface -> shell -> tools
# and when a plug-in includes anything but the plug-in base (audiofile/plugin/, the error and
# text helpers of platform/base/) and its own folder. Libraries of one rank may include each
# other. The user-interface rank holds the widget folders of the libraries (every */ui/ and
# effects/bar/): it sits above every engine library, so no engine file includes a dialog or a
# widget, and inside it the folders keep the order of the libraries they belong to (platform/ui
# below effects/ui and videofx/ui, below playback/ui and captions/ui); a widget folder includes
# engine headers of its own library's rank and below (videofx/ui reaches playback only through
# an interface that playback implements). The test-support library (testsupport/) ranks below everything but the tests: it
# includes only itself, and only tests include it. The edits (project/edits/) rank above the
# model they change; their hold (project/edits/hold.h), which the model's undo and its checks
# take, ranks with the model. No window file (shell/, */ui/, effects/bar/) changes the model
# itself: a mention of a model mutator, a change of the project's values, the selection or a
# point list, or an undo record push there fails (the edits of project/edits/ do it under the
# engine's hold; scripts/window-rule.pl lists the cases). Tests are not checked. A benchmark
# (any bench/ folder) may include its own library, the libraries of its rank and below, their
# widget folders, and the benchmark helpers (benchsupport/), which include only themselves and
# which only benchmarks include; a lower library's benchmark never reaches up into a higher one.
# Usage: scripts/check-layers.sh [ROOT]   (ROOT defaults to the repository holding this script)
# One pass: a single grep over the tree, ranked by awk.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
dirs=()
for d in testsupport benchsupport platform audiofile streams project effects videofx playback backends captions shell \
         plugins setup tools; do
  [ -d "$d" ] && dirs+=("$d")
done
[ ${#dirs[@]} -gt 0 ] || exit 0
status=0
{ grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' \
    "${dirs[@]}" || true; } | awk '
function rank(path,   top) {
  if (path ~ /^project\/edits\// && path !~ /^project\/edits\/hold\.(h|cpp)$/) return 25
  top = path; sub(/\/.*/, "", top)
  if (path ~ /^[a-z_]+\/ui\// || path ~ /^effects\/bar\//) return 50 + engine(top) / 100
  return engine(top)
}
function folder(path,   t) { t = path; sub(/\/.*/, "", t); return t }
function engine(top) {
  if (top == "platform") return 0
  if (top == "audiofile") return 10
  if (top == "streams") return 15
  if (top == "project") return 20
  if (top == "effects" || top == "videofx") return 30
  if (top == "playback" || top == "backends" || top == "captions") return 40
  if (top == "shell") return 60
  if (top == "plugins" || top == "setup") return 20
  if (top == "tools") return 70
  if (top == "testsupport" || top == "benchsupport") return 1000
  return -1
}
{
  split($0, part, ":")
  file = part[1]
  if (file ~ /\/tests\//) next
  inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
  if (file ~ /\/bench\//) {
    # A benchmark builds on its own library and the ones below it, their windows included.
    if (inc ~ /^(benchsupport|testsupport)\//) next
    if (engine(folder(inc)) < 0 || engine(folder(inc)) > engine(folder(file))) {
      print "benchmark layering: " $0; bad = 1
    }
    next
  }
  if (file ~ /^benchsupport\//) {
    if (inc !~ /^benchsupport\//) { print "bench support: " $0; bad = 1 }
    next
  }
  if (file ~ /^testsupport\//) {
    if (inc !~ /^testsupport\//) { print "test support: " $0; bad = 1 }
    next
  }
  if (file ~ /^plugins\//) {
    if (inc !~ /^(audiofile\/plugin\/|platform\/base\/|plugins\/)/) {
      print "plug-in: " $0; bad = 1
    }
    next
  }
  if (rank(inc) > rank(file)) { print "layering: " $0; bad = 1; next }
  # A widget folder builds on its own library and the ones below it, never on a higher engine.
  if (rank(file) >= 50 && rank(file) < 60 && rank(inc) < 50 && engine(folder(inc)) > engine(folder(file))) {
    print "layering: " $0; bad = 1
  }
}
END { exit bad }' || status=1

# The window files: no model change and no undo record of their own (scripts/window-rule.pl
# says what it looks for).
windows=()
for d in shell */ui effects/bar; do
  [ -d "$d" ] && windows+=("$d")
done
if [ ${#windows[@]} -gt 0 ]; then
  mapfile -t files < <(find "${windows[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) \
                         -not -path '*/tests/*' -not -path '*/bench/*' | sort)
  if [ ${#files[@]} -gt 0 ]; then
    perl "$scripts/window-rule.pl" "${files[@]}" || status=1
  fi
fi
exit $status
