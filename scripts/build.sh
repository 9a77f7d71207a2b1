#!/usr/bin/env bash
# Configures and builds Clipmere. Usage: scripts/build.sh [normal|sanitize|tsan] [cmake build args...]
# Builds with one job a core, or with CMAKE_BUILD_PARALLEL_LEVEL jobs when that is set (a shared
# machine: CMAKE_BUILD_PARALLEL_LEVEL=3 scripts/build.sh tsan).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
shift || true
case "$kind" in
  normal)   dir="$here/build";          opts=() ;;
  sanitize) dir="$here/build-sanitize"; opts=(-DCLIPMERE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  tsan)     dir="$here/build-tsan";     opts=(-DCLIPMERE_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$dir" "${gen[@]}" "${opts[@]}" ${CLIPMERE_CMAKE_ARGS:-}
fi
cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "$@"
