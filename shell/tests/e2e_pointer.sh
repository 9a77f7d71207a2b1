#!/usr/bin/env bash
# The pointer's commands under a real X server: M moves the edit marker to the pointer (not to
# the last click) and Move Marker Here from a section's menu moves it where the menu opened (each
# checked by a Split at the marker), and a double-click on an image section opens "Image
# Settings", whose display time lands in the saved project. Times are read back from the file
# Ctrl+S writes.
source "$(dirname "$0")/e2e_common.sh"
source "$(dirname "$0")/e2e_sections.sh"
command -v convert >/dev/null || { echo "skipped: ImageMagick is missing"; exit 77; }

convert -size 320x180 xc:orange "$out/still.png"
project=$out/here.Clipmere
write_two_track_project "$project" '
    <Track Name="Pictures"><Sections>
      <Section Name="Still" Start="14.0000000" From="0.0000000" To="4.0000000" Type="Image"><FileName>'"$out"'/still.png</FileName></Section>
    </Sections></Track>'
open_project_window "$project" "here - Clipmere"

mapfile -t found < <(bands "$out/before.png")
[ "${#found[@]}" -ge 2 ] || fail "expected the section bands, found ${#found[@]}: ${found[*]}"
read -r ax0 ax1 ay0 ay1 _ <<<"${found[0]}"
read -r bx0 bx1 by0 by1 _ <<<"${found[1]}"
# A starts at 2 s and B at 4 s: the scale.
pps=$(( (bx0 - ax0) * 10 / 2 )) # pixels per 10 s
[ "$pps" -gt 50 ] || fail "no scale from the bands ($ax0, $bx0)"
x_at() { echo $(( wx + ax0 + ($1 - 20) * pps / 100 )); } # the screen x of a time in tenths of s
ya=$(( wy + (ay0 + ay1) / 2 )); yb=$(( wy + (by0 + by1) / 2 ))
# Starts of the sections named A in the saved project, in seconds.
starts() { grep -o 'Name="A"[^>]*' "$project" | grep -o ' Start="[0-9.]*"' | grep -o '[0-9.]*' | tr '\n' ' '; }

# A click on A at 7 s selects it; then the pointer to 5 s and M, and Split (Ctrl+\) cuts A
# where the marker went: at the pointer, not at the click.
xdotool mousemove "$(x_at 70)" "$ya" click 1
sleep 0.3
xdotool mousemove "$(x_at 50)" "$ya"
sleep 0.3
keys m ctrl+backslash
sleep 0.3

# The section menu of A's second part at 6.5 s: Move Marker Here (its eighth item), then Split.
xdotool mousemove "$(x_at 65)" "$ya" click 3
sleep 0.5
import -window root "$out/sectionmenu.png"
keys Down Down Down Down Down Down Down Down Return ctrl+backslash
sleep 0.3
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys ctrl+s
sleep 1
read -r s1 s2 s3 <<<"$(starts)"
[ -n "$s3" ] || fail "expected A cut twice, starts: $(starts)"
# Within 6 px: the scale comes from the band edges, a pixel or two each.
near() { python3 -c "import sys; sys.exit(0 if abs(float('$1') - $2) <= 6.0 * 10 / $pps else 1)"; }
near "$s2" 5 || fail "M cut A at $s2 s, the pointer was at 5 s (starts $s1 $s2 $s3)"
near "$s3" 6.5 || fail "Move Marker Here cut A at $s3 s, the menu opened at 6.5 s"

# The image section: a double-click opens Image Settings; 6 s of display time is saved.
yc=$(( yb + (yb - ya) ))
xdotool mousemove "$(x_at 150)" "$yc" click --repeat 2 --delay 80 1
wait_window "Image Settings" >/dev/null || fail "no Image Settings dialog"
sleep 0.5
import -window root "$out/imagesettings.png"
keys Tab ctrl+a  # from Title past the greyed size to the display time
xdotool type --delay 30 "6"
keys Return
sleep 0.5
xdotool windowfocus --sync "$win" 2>/dev/null || true
keys ctrl+s
sleep 1
grep -q 'Name="Still"[^>]*To="6.0' "$project" || fail "the image's display time was not saved: $(grep -o 'Name="Still"[^>]*' "$project")"
echo "ok"
