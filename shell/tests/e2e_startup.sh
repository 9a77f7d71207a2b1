#!/usr/bin/env bash
# A first start shows one window "Clipmere" at its designed place and size; closing writes the
# settings; a stored width under 100 px opens 100 px wide; an unusable portable settings file
# beside the program is named in a message box before the program ends.
source "$(dirname "$0")/e2e_common.sh"

start_program
win=$(wait_window Clipmere) || fail "no main window"
sleep 1
read -r x y w h < <(geometry "$win")
[ "$x $y $w $h" = "150 150 1000 600" ] || fail "first start at $x $y $w $h"
[ "$(visible_count Clipmere)" = 1 ] || fail "more than one window"
import -window root "$out/main.png"
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys alt+F4
wait_exit 10 || fail "did not close"
store=$XDG_CONFIG_HOME/Clipmere/Registry.xml
for key in Usage MainWindowLocation MainWindowState MenuSectionDetail MenuEffectBar GridSnap; do
  grep -q "Name=\"$key\"" "$store" || fail "$key not written"
done
grep -q '(150, 150)-(1150, 750)' "$store" || fail "location not written"

# A narrow stored window.
sed -i 's/(150, 150)-(1150, 750)/(300, 200)-(350, 700)/' "$store"
start_program
win=$(wait_window Clipmere) || fail "no main window on the second run"
sleep 0.5
read -r x y w h < <(geometry "$win")
[ "$w" = 100 ] || fail "stored 50 px width opened $w px wide"
[ "$x $y $h" = "300 200 500" ] || fail "second start at $x $y $w $h"
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys alt+F4
wait_exit 10 || fail "did not close after the second run"

# A portable settings file beside the program that is XML but not a settings document: the
# program says so in a message box and ends once it is closed, without a main window.
mkdir -p "$out/portable"
cp "$program" "$out/portable/clipmere"
printf '<?xml version="1.0"?><SomethingElse/>' >"$out/portable/clipmere.xml"
"$out/portable/clipmere" >"$out/portable.log" 2>&1 &
app_pid=$!
box=$(wait_window Clipmere) || fail "no message about the portable settings file"
sleep 0.5
import -window root "$out/portable.png"
grep -q "Invalid Brevix registry XML file." "$out/portable.log" || fail "message not given"
read -r _ _ w h < <(geometry "$box")
[ "$w" -lt 600 ] && [ "$h" -lt 300 ] || fail "a $w x $h window, not the message box"
xdotool windowfocus --sync "$box" 2>/dev/null || true
keys space
wait_exit 10 || fail "the program goes on after the message"
# The copy and its unusable settings file go at once (a failure above leaves the settings file
# for the report; the common exit removes any copy of the program).
rm -rf "$out/portable"
echo "ok"
