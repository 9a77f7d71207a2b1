# Shared by the end-to-end roads: a private X server without a window manager, private XDG
# folders, and a screenshot of the screen when a road fails. Sourced; $1 is the program and $2
# the folder the road may write (screenshots stay there after a failure).
set -euo pipefail
program=$1
out=$2
for tool in Xvfb xdotool xwininfo xdpyinfo import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
# The session's sound server and its cookie, found before the XDG folders move (use_session_pulse).
session_pulse_server=$(pactl info 2>/dev/null | awk -F': ' '/Server String/ {print $2}') || session_pulse_server=
session_pulse_cookie=${XDG_CONFIG_HOME:-$HOME/.config}/pulse/cookie
# The folder of a run that failed (it holds "failed") is kept beside the new one as
# $out.failed-N, so a test run again after a failure does not take the first run's logs.
if [ -e "$out/failed" ]; then
  kept=1
  while [ -e "$out.failed-$kept" ]; do kept=$((kept + 1)); done
  mv "$out" "$out.failed-$kept"
fi
rm -rf "$out"
mkdir -p "$out/config" "$out/data" "$out/state"
export XDG_CONFIG_HOME=$out/config XDG_DATA_HOME=$out/data XDG_STATE_HOME=$out/state
unset QT_QPA_PLATFORM
# The checks import their shared module from the source tree: no byte code is written there.
export PYTHONDONTWRITEBYTECODE=1
app_pid=
xvfb_pid=
# How a process ended, from its status as the shell's wait gives it: "status N", or the signal
# that ended it ("signal SIGABRT (status 134)").
describe_status() {
  if [ "$1" -gt 128 ] && [ "$1" -lt 192 ]; then
    echo "signal SIG$(kill -l "$(($1 - 128))" 2>/dev/null || echo "$(($1 - 128))") (status $1)"
  else
    echo "status $1"
  fi
}
export -f describe_status
# The program's own last words, for a failure's report.
program_log_tail() {
  if [ -s "$out/program.log" ]; then
    echo "--- the program's log ($out/program.log), last lines ---"
    tail -n 40 "$out/program.log"
    echo "---"
  else
    echo "the program's log ($out/program.log) is empty"
  fi
}
cleanup() {
  status=$?
  if [ $status -ne 0 ] && [ $status -ne 77 ]; then
    echo "status $status" >"$out/failed"
    program_log_tail
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid" 2>/dev/null && app_status=0 || app_status=$?
      echo "the program had ended by itself: $(describe_status "$app_status")"
    fi
    if [ -z "$xvfb_pid" ]; then
      : # no server started: nothing to photograph
    elif ! kill -0 "$xvfb_pid" 2>/dev/null; then
      # Whatever answers on the number now is not the road's screen.
      echo "failed; the road's X server ($DISPLAY) had ended (see $out/xvfb.log)"
    else
      import -window root "$out/failure.png" 2>/dev/null || true
      echo "failed; screenshot: $out/failure.png"
    fi
  fi
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  remove_made
  exit $status
}
# What a road made goes when it ends: after a pass everything but its pictures (a road's
# screenshots are looked at afterwards); after a failure the logs, pictures and projects stay
# for the report, but never a copy of a program, which a search for the program by name could
# find before the real one.
remove_made() {
  [ -d "$out" ] || return 0
  find "$out" -type f -executable -exec sh -c \
    'for f; do [ "$(head -c 4 "$f" | od -An -c | tr -d " ")" = "177ELF" ] && rm -f "$f"; done' \
    sh {} + 2>/dev/null || true
  if [ "$status" -eq 0 ] || [ "$status" -eq 77 ]; then
    find "$out" -mindepth 1 \( -type f -o -type l -o -type s -o -type p \) ! -name '*.png' \
      -delete 2>/dev/null || true
    find "$out" -mindepth 1 -depth -type d -empty -delete 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The road's own X server: Xvfb takes the first free display number and writes it to its fd 3.
# The road goes on only once that server answers; one that ends or stays silent first is replaced,
# three times at most. A loaded machine may take seconds to start it.
# -noreset: by default an X server starts over each time its last client leaves, and closes a
# connection that arrives meanwhile. The road's own short-lived clients (xdpyinfo, xdotool,
# xwininfo, import) are often the only ones: the program starting while one of them had just
# left found no display, and Qt ends a program that finds none with abort().
start_xvfb() {
  local try display
  for try in 1 2 3; do
    : >"$out/display"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$out/display" \
      >>"$out/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 600); do
      [ -s "$out/display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    display=$(head -n 1 "$out/display")
    if [ -n "$display" ] && kill -0 "$xvfb_pid" 2>/dev/null &&
      DISPLAY=:$display xdpyinfo >/dev/null 2>&1; then
      export DISPLAY=:$display
      return 0
    fi
    echo "try $try: no X server answered on :${display:-?}" >>"$out/xvfb.log"
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  done
  echo "FAIL: no X server started (see $out/xvfb.log)"
  exit 1
}
start_xvfb

fail() { echo "FAIL: $*"; exit 1; }

# Lets the program play through the session's sound server, when there is one.
use_session_pulse() {
  [ -n "$session_pulse_server" ] || return 0
  export PULSE_SERVER=$session_pulse_server
  if [ -f "$session_pulse_cookie" ]; then export PULSE_COOKIE=$session_pulse_cookie; fi
}

# Readies a road that a screen reader drives while the program plays through the session's sound
# server: skipped unless the tools $@ and pactl are at hand and a PulseAudio server answers. Sets
# $media, a folder of the road's own for the files it makes.
need_sound_road() {
  use_session_pulse
  need_reader
  local tool
  for tool in "$@" pactl; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
  done
  pactl info >/dev/null 2>&1 || { echo "skipped: no PulseAudio server"; exit 77; }
  media=$out/media
  mkdir -p "$media"
}

# Writes the project $1 whose view ends at $2 s and whose <Tracks> hold the XML $3.
write_project() {
  cat >"$1" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="$2"/></State>
  <Tracks>$3
  </Tracks>
</ClipmereProject>
XML
}

# The XML of a track named $1 holding the sections' XML $2 ...
track_xml() {
  local name=$1
  shift
  printf '\n    <Track Name="%s"><Sections>' "$name"
  printf '\n      %s' "$@"
  printf '\n    </Sections></Track>'
}

# A section named $1 of type $2 (Audio, Video, Image) at $3 s, $4 s of the file $5 from its start.
file_section_xml() {
  printf '<Section Name="%s" Start="%s" From="0" To="%s" Type="%s"><FileName>%s</FileName></Section>' \
    "$1" "$3" "$4" "$2" "$5"
}

# A 640x360 caption section named $1 at $2 s for $3 s: the words $5, centred at the top, in the
# colour $4 (#AARRGGBB) on a clear ground.
caption_section_xml() {
  printf '<Section Type="Caption" Name="%s" Start="%s" From="0" To="%s" Width="640" Height="360" Scroll="0">' "$1" "$2" "$3"
  printf '<Div Style="background-color:#00000000;text-align:left;vertical-align:middle;"><Div Style="background-color:#00000000;text-align:center;vertical-align:top;">'
  printf '<Span Style="color:%s;background-color:#00000000;font-family:Arial;font-size:10.00%%;">%s</Span></Div></Div></Section>' "$4" "$5"
}

# Starts the program in the background (arguments passed on).
start_program() {
  "$program" "$@" >"$out/program.log" 2>&1 &
  app_pid=$!
}

# Sanitizer builds start several times slower (the thread sanitizer's most): the waits for
# windows grow with them, as the tests' timeouts do.
wait_scale=1
if ldd "$program" 2>/dev/null | grep -qE 'lib(tsan|asan)'; then wait_scale=3; fi

# The id of the visible top-level window titled exactly $1, waiting up to 15 s (45 s in a
# sanitizer build). Gives up at once when the program started last has ended (the road's
# failure then reports how it ended and its log).
wait_window() {
  local deadline=$(($(date +%s) + 15 * wait_scale))
  while :; do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      echo "the program ended before a window titled \"$1\" showed" >&2
      return 1
    fi
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

visible_count() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

geometry() { # x y width height of a window
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4}/Absolute upper-left Y/{y=$4}/Width:/{w=$2}/Height:/{h=$2}END{print x, y, w, h}'
}

wait_exit() { # waits up to $1 seconds for the program to end
  for _ in $(seq $(($1 * 10))); do kill -0 "$app_pid" 2>/dev/null || { app_pid=; return 0; }; sleep 0.1; done
  return 1
}

# Sends keys to the focused window.
keys() { xdotool key --delay 50 "$@"; }

# Skips the road unless a private accessibility bus and python3-pyatspi are at hand.
need_reader() {
  command -v dbus-run-session >/dev/null || { echo "skipped: no dbus-run-session"; exit 77; }
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "skipped: no at-spi bus launcher"; exit 77; }
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: no pyatspi"; exit 77; }
}

# Runs the program (with the arguments after $1) on a private accessibility bus while the python
# check $1 reads it as a screen reader does; the check gets the road's folder as its argument.
# Returns the check's status. READER_TIMEOUT sets the check's limit in seconds (90); with
# READER_OWN_EXIT=1 the program must also end by itself after the check, with status 0.
run_with_reader() {
  local check=$1
  shift
  # A sanitizer build's window thread may not answer a read for seconds on a loaded machine: the
  # reader waits for it (atspi_reader.py), where it gives up after 0.8 s otherwise.
  local call_ms=
  [ "$wait_scale" -gt 1 ] && call_ms=${READER_CALL_MS:-60000}
  READER_CALL_MS=$call_ms READER_WAIT_SCALE=$wait_scale QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0 dbus-run-session -- bash -c '
    set -e
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    launcher=$!
    sleep 0.5
    check=$1 out=$2 program=$3
    shift 3
    "$program" "$@" >"$out/program.log" 2>&1 &
    app=$!
    status=0
    timeout "${READER_TIMEOUT:-90}" /usr/bin/python3 "$check" "$out" || status=$?
    app_status=
    # A check that failed while the program had already ended says how it ended.
    if [ $status -ne 0 ] && ! kill -0 $app 2>/dev/null; then
      wait $app && app_status=0 || app_status=$?
      echo "the program had ended by itself: $(describe_status $app_status)"
    fi
    if [ "${READER_OWN_EXIT:-0}" = 1 ]; then
      for _ in $(seq 600); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
      if kill -0 $app 2>/dev/null; then
        echo "FAIL: the program still runs after quitting"
        status=1
      else
        [ -n "$app_status" ] || { wait $app && app_status=0 || app_status=$?; }
        if [ "$app_status" -ne 0 ]; then
          echo "FAIL: the program ended with a failure: $(describe_status $app_status)"
          status=1
        fi
      fi
    fi
    kill $app $launcher 2>/dev/null || true
    wait 2>/dev/null || true
    exit $status
  ' bash "$check" "$out" "$program" "$@"
}
