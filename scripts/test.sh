#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [normal|sanitize|tsan]
#
# The sanitizer build runs the randomized editing drivers longer (the project model's for five
# seeds of 1,000 steps, the caption editor's for 100,000 steps: their tests' CMakeLists.txt set
# that for CLIPMERE_SANITIZE builds); CLIPMERE_EDIT_STEPS and CLIPMERE_CAPTION_DRIVER_STEPS, when
# set, choose any length.
#
# The tests run in two steps: everything but the timed tests in parallel, then the timed tests
# (CTest label "timed": real sound devices, the sound server, recordings against the clock) one
# at a time. A test that failed is run once more on its own; the run fails when it fails again.
# Tests that passed only when run again are named in the last lines of the output.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-normal}
"$here/scripts/install-deps.sh"
"$here/scripts/check-layers.sh"
"$here/scripts/check-format.sh"
"$here/scripts/build.sh" "$kind"
case "$kind" in
  normal) dir="$here/build" ;;
  sanitize) dir="$here/build-sanitize" ;;
  tsan)
    dir="$here/build-tsan"
    # Races inside libraries built without the sanitizer (Qt, D-Bus, GLib, PulseAudio, xcb,
    # and FFmpeg's own worker threads) are their own synchronisation, invisible to it. An
    # impossible allocation fails as in every other build (null, or std::bad_alloc) instead of
    # ending the process: the tests check that it is refused.
    export TSAN_OPTIONS="suppressions=$here/playback/tests/tsan.supp allocator_may_return_null=1 ${TSAN_OPTIONS:-}" ;;
esac
# Services the device tests use: a private PulseAudio daemon with a null sink.
"$here/scripts/test-services.sh" start || true
trap '"$here/scripts/test-services.sh" stop || true' EXIT
cd "$dir"
failedLog=Testing/Temporary/LastTestsFailed.log
failed=()
# The names CTest wrote into its failed list ("number:name" lines) after the last run.
collect_failed() {
  [ -f "$failedLog" ] || return 0
  while IFS=: read -r _ name; do
    [ -n "$name" ] && failed+=("$name")
  done <"$failedLog"
}

# CTest rewrites its log of the tests' output on every run: each step's log is kept under its
# own name, so the first failure of a test that is run again stays readable.
keep_log() { [ -f Testing/Temporary/LastTest.log ] && cp Testing/Temporary/LastTest.log "Testing/Temporary/LastTest-$1.log" || true; }

rm -f "$failedLog"
echo "=== Tests that run side by side ==="
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --label-exclude 'timed|sweep' || collect_failed
keep_log side-by-side
rm -f "$failedLog"
echo "=== Timed tests (devices, sound server, recordings), one at a time ==="
ctest --output-on-failure --timeout 600 --label-regex timed --label-exclude sweep || collect_failed
keep_log timed

[ ${#failed[@]} -eq 0 ] && exit 0

# A device or recording test can miss a deadline when every core is busy. Each failed test
# runs once more on its own.
echo "=== Running the failed tests again, one at a time ==="
again=()
still=()
for name in "${failed[@]}"; do
  # The exact name as a regular expression.
  pattern=$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|/]/\\&/g')
  if ctest --output-on-failure --timeout 600 --tests-regex "^${pattern}\$"; then
    again+=("$name")
  else
    still+=("$name")
  fi
  keep_log "again-$(printf '%s' "$name" | tr -c 'A-Za-z0-9_.-' '_')"
done
status=0
if [ ${#still[@]} -gt 0 ]; then
  echo "=== Failed again when run on their own ==="
  printf '  %s\n' "${still[@]}"
  status=1
fi
if [ ${#again[@]} -gt 0 ]; then
  echo "=== Passed only when run again (failed in the full run; see above for the first failure;"
  echo "    the logs: $dir/Testing/Temporary/LastTest-*.log, the roads' folders *.failed-N) ==="
  printf '  %s\n' "${again[@]}"
fi
exit $status
