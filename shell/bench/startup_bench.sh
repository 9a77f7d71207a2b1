#!/usr/bin/env bash
# Times the editor from start until its window is mapped, beside a minimal Qt window started the
# same way, and prints both with their ratio; then the idle editor's share of one core over 10 s.
# usage: startup_bench.sh BUILD_DIR [RUNS]   (build with -DCLIPMERE_BENCHMARKS=ON)
set -euo pipefail
build=${1:?build folder}
runs=${2:-5}
editor=$build/shell/clipmere
minimal=$build/shell/bench/minimal_window
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display") XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
unset QT_QPA_PLATFORM

# Milliseconds from start until a window titled $2 is mapped.
time_start() {
  local begin end pid
  begin=$(date +%s%N)
  "$1" >/dev/null 2>&1 &
  pid=$!
  xdotool search --sync --onlyvisible --name "^$2\$" >/dev/null
  end=$(date +%s%N)
  kill $pid; wait $pid 2>/dev/null || true
  echo $(((end - begin) / 1000000))
}
median() { sort -n | awk '{a[NR]=$1}END{print a[int((NR+1)/2)]}'; }

time_start "$editor" Clipmere >/dev/null # warm the caches
ours=$(for _ in $(seq "$runs"); do time_start "$editor" Clipmere; done | median)
ref=$(for _ in $(seq "$runs"); do time_start "$minimal" Minimal; done | median)
echo "start to mapped window: clipmere ${ours} ms, minimal Qt window ${ref} ms, ratio $(awk -v a="$ours" -v b="$ref" 'BEGIN{printf "%.2f", a/b}')"

"$editor" >/dev/null 2>&1 &
pid=$!
xdotool search --sync --onlyvisible --name '^Clipmere$' >/dev/null
sleep 2
ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
t0=$(ticks); sleep 10; t1=$(ticks)
kill $pid; wait $pid 2>/dev/null || true
hz=$(getconf CLK_TCK)
echo "idle editor: $(awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN{printf "%.2f", d / hz / 10 * 100}') % of one core"
