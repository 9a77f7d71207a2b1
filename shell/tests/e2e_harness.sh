#!/usr/bin/env bash
# The end-to-end roads' own harness (e2e_common.sh):
# - the road's X server does not start over when its last client leaves: the roads poll it with
#   short-lived clients (xdotool, xwininfo, xdpyinfo, import) while the program starts, and a
#   server that starts over closes a connection that arrives meanwhile, so the program found no
#   display and Qt aborted it. A root window property set by one client must still be there for
#   the next, and many clients coming and going side by side must all be let in;
# - a program that ends before its window shows fails the road at once, and the report says how
#   it ended (the signal) and gives its log's last lines.
# $1 is unused (the roads' program argument), $2 the road's folder.
source "$(dirname "$0")/e2e_common.sh"
command -v xprop >/dev/null || { echo "skipped: xprop is missing"; exit 77; }

xprop -root -f _CLIPMERE_ROAD_PROBE 8s -set _CLIPMERE_ROAD_PROBE kept
sleep 0.5
xprop -root _CLIPMERE_ROAD_PROBE | grep -q '"kept"' ||
  fail "the road's X server started over when its last client left"

# Four pollers side by side, each client the only one for a moment.
pids=()
for w in 1 2 3 4; do
  (
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 || echo refused; done >"$out/poller-$w.txt"
  ) &
  pids+=($!)
done
wait "${pids[@]}"
refused=$(cat "$out"/poller-*.txt | wc -l)
[ "$refused" = 0 ] || fail "$refused of 200 short connections to the road's X server were refused"

# A road whose program writes a line and aborts before it shows a window.
sub=$out/road
mkdir -p "$sub"
cat >"$sub/program.sh" <<'EOF'
#!/usr/bin/env bash
echo "program: cannot go on" >&2
kill -ABRT $$
EOF
chmod +x "$sub/program.sh"
cat >"$sub/road.sh" <<EOF
source "$(dirname "$0")/e2e_common.sh"
start_program
wait_window "never shown" >/dev/null || fail "no window"
EOF
begin=$(date +%s)
status=0
(unset DISPLAY; bash "$sub/road.sh" "$sub/program.sh" "$sub/out" >"$sub/report.txt" 2>&1) || status=$?
took=$(($(date +%s) - begin))
cat "$sub/report.txt"
[ "$status" = 1 ] || fail "the road with an aborted program ended with status $status"
[ "$took" -lt 12 ] || fail "the road waited ${took} s for a program that had ended"
grep -q "FAIL: no window" "$sub/report.txt" || fail "the road's own failure is not reported"
grep -q "ended before a window titled \"never shown\" showed" "$sub/report.txt" ||
  fail "the report does not say the program ended before its window"
grep -q "program: cannot go on" "$sub/report.txt" || fail "the report lacks the program's log"
grep -q "the program had ended by itself: signal SIGABRT (status 134)" "$sub/report.txt" ||
  fail "the report does not name the signal that ended the program"
echo "ok: the server keeps its state between clients and lets 200 short ones in; an aborted program is reported in ${took} s"
