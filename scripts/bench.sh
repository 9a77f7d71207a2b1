#!/usr/bin/env bash
# Builds the benchmarks (-DCLIPMERE_BENCHMARKS=ON, in build-bench/ unless CLIPMERE_BENCH_DIR says
# otherwise) and runs every one of them in turn. Each program times ours beside its reference
# (sox, libsoxr, libsndfile, ffmpeg, pugixml, ...) in the same run and prints the ratio after its
# table; then the picture quality of a shrinking MP4 fuse beside ffmpeg's area scaler; last, the
# start-up of the command-line tools beside soxi and sox. Arguments go to every
# program but picture_fuse_bench (e.g. --benchmark_filter=Pitch); what some need besides them (a
# sound file, the projtool to time, Qt's offscreen platform) is given here.
# Usage: scripts/bench.sh [benchmark args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${CLIPMERE_BENCH_DIR:-$here/build-bench}
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$dir" "${gen[@]}" -DCLIPMERE_BENCHMARKS=ON
else
  cmake "$dir" -DCLIPMERE_BENCHMARKS=ON >/dev/null
fi
targets=$(cmake --build "$dir" --target help | sed -n 's/^\([A-Za-z0-9_]*_bench\)\b.*/\1/p' | sort -u)
# shellcheck disable=SC2086
cmake --build "$dir" --parallel "${CLIPMERE_BENCH_JOBS:-4}" --target $targets audiotool projtool projtool-pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 10 sine 440
for t in $targets; do
  program=$(find "$dir" -type f -name "$t" -perm -u+x | head -n 1)
  [ -n "$program" ] || continue
  echo "== $t"
  # The window benchmarks draw on Qt's offscreen platform; commands_bench reads a sound file and
  # picture_fuse_bench takes the projtool to time (and no further arguments).
  case "$t" in
    commands_bench) QT_QPA_PLATFORM=offscreen "$program" "$work/tone.wav" "$@" ;;
    picture_fuse_bench) "$program" "$dir/tools/projtool" ;;
    effect_editor_bench | caption_editor_bench | timeline_bench | dialogs_bench | \
      videoeditor_bench | effectbar_bench) QT_QPA_PLATFORM=offscreen "$program" "$@" ;;
    *) "$program" "$@" ;;
  esac || echo "$t failed ($?)"
done
echo "== picture quality"
python3 "$here/scripts/picture_quality_bench.py" "$dir" || echo "picture quality failed ($?)"
echo "== tool start-up"
python3 "$here/scripts/tools_startup_bench.py" "$dir" || echo "tool start-up failed ($?)"
