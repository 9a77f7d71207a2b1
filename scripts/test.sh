#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [normal|sanitize|tsan]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
"$here/scripts/install-deps.sh"
"$here/scripts/check-layers.sh"
"$here/scripts/build.sh" "$kind"
case "$kind" in
  normal) dir="$here/build" ;;
  sanitize) dir="$here/build-sanitize" ;;
  tsan) dir="$here/build-tsan" ;;
esac
# Services the device tests use: a private PulseAudio daemon with a null sink.
"$here/scripts/test-services.sh" start || true
trap '"$here/scripts/test-services.sh" stop || true' EXIT
cd "$dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
