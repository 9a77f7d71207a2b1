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
if ctest --output-on-failure --parallel "$(nproc)" --timeout 600; then
  exit 0
fi
# The sound-device and screen-recording tests time real devices and can miss a deadline when
# every core is busy. Run what failed once more, one at a time on a quiet machine, and say so:
# a test that fails again fails the run.
echo "=== Running the failed tests again, one at a time ==="
ctest --rerun-failed --output-on-failure --timeout 600
echo "=== Every failed test passed when run again on its own (see above for the first failure) ==="
