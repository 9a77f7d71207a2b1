#!/usr/bin/env bash
# The editor's dialogs as a screen reader reaches them: each opens by its menu item (sections
# chosen with the mouse first), and every control it shows reads a name, a role that says what
# it is, its value and its states, a drop-down its label, and a message box its text.
# Set CLIPMERE_SHOTS to a folder to photograph each window as well.
source "$(dirname "$0")/e2e_common.sh"
need_reader
command -v sox >/dev/null || { echo "skipped: sox is missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "skipped: no ffmpeg"; exit 77; }

sox -n -r 44100 -c 2 "$out/a.wav" synth 6 sine 440 vol 0.25
ffmpeg -v error -y -f lavfi -i testsrc2=s=320x180 -frames:v 1 -pix_fmt rgb24 "$out/p.png"
# Two clips back to back over everything, the first running to its last picture at 5 s.
ffmpeg -v error -y -f lavfi -i color=c=0xB4B4B4:s=64x36:r=30:d=5 -c:v libx264 -pix_fmt yuv420p "$out/light.mp4"
ffmpeg -v error -y -f lavfi -i color=c=0x505050:s=64x36:r=30:d=5 -c:v libx264 -pix_fmt yuv420p "$out/dark.mp4"
# The "Video Settings" of an earlier session for MP4: 64 x 36 at 30 frames per second.
mkdir -p "$out/config/Clipmere"
python3 - "$out/config/Clipmere/Registry.xml" <<'PY'
import struct, sys
values = [("Preset", "String", "Custom..."), ("Resolution", "String", "Custom"),
          ("Width", "Integer", "64"), ("Height", "Integer", "36"),
          ("Frame rate", "Binary", struct.pack("<d", 30.0).hex().upper()),
          ("Video bitrate", "Binary", struct.pack("<d", 200.0).hex().upper()),
          ("Channels", "String", "Stereo"), ("Sampling rate", "String", "44100 Hz"),
          ("Audio bitrate", "String", "128 kbps")]
keys = ["Software", "Brevix", "Clipmere", "Video Settings", "MP4 video"]
text = "".join(f'<Key Name="{k}">' for k in keys)
text += "".join(f'<Value Name="{n}" Type="{t}">{v}</Value>' for n, t, v in values)
text += "</Key>" * len(keys)
open(sys.argv[1], "w").write('<?xml version="1.0"?><Registry>' + text + "</Registry>")
PY
cat >"$out/windows.Clipmere" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ClipmereProject Version="1.12">
  <State><Cursor Start="0" Finish="0"/><View Start="0" Finish="12"/></State>
  <Tracks>
    <Track Name="Sound"><Sections>
      <Section Name="A" Start="0.0000000" From="0.0000000" To="6.0000000" Type="Audio"><FileName>$out/a.wav</FileName></Section>
      <Section Name="B" Start="7.0000000" From="0.0000000" To="3.0000000" Type="Audio"><FileName>$out/a.wav</FileName></Section>
    </Sections></Track>
    <Track Name="Pictures"><Sections>
      <Section Name="P" Start="2.0000000" From="0.0000000" To="4.0000000" Type="Image"><FileName>$out/p.png</FileName></Section>
    </Sections></Track>
    <Track Name="Clips"><Sections>
      <Section Name="Light" Start="0.0000000" From="0.0000000" To="5.0000000" Type="Video"><FileName>$out/light.mp4</FileName></Section>
      <Section Name="Dark" Start="5.0000000" From="0.0000000" To="5.0000000" Type="Video"><FileName>$out/dark.mp4</FileName></Section>
    </Sections></Track>
  </Tracks>
</ClipmereProject>
XML

# The check fuses a video as well: more time than the default limit of the reader.
READER_TIMEOUT=150 run_with_reader "$(dirname "$0")/windows_check.py" "$out/windows.Clipmere"

# The Fuse command's MP4 (its dialog closed with OK): the 10 s project at 30 fps is 300
# pictures, light before the cut at 5 s and dark from it on, none black.
[ -f "$out/fused.mp4" ] || fail "Fuse Project To Video File wrote nothing"
frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$out/fused.mp4")
[ "$frames" = 300 ] || fail "the fused video has $frames pictures, not 300"
python3 - "$out" <<'PY' || fail "the fused pictures do not show the clips at their times"
import subprocess, sys
out = sys.argv[1]
def lumas(video, frames=None):
    """The mean luma of each picture as ffmpeg decodes it."""
    args = ["ffmpeg", "-v", "error", "-nostdin", "-i", video, "-map", "0:v:0"]
    args += ["-frames:v", str(frames)] if frames else []
    args += ["-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"]
    data, size = subprocess.run(args, capture_output=True).stdout, 64 * 36
    return [sum(data[k * size:(k + 1) * size]) / size for k in range(len(data) // size)]
light, dark = lumas(f"{out}/light.mp4", 1)[0], lumas(f"{out}/dark.mp4", 1)[0]
for k, luma in enumerate(lumas(f"{out}/fused.mp4")):
    want = light if k < 150 else dark
    if abs(luma - want) > 5:
        sys.exit(f"picture {k} has luma {luma:.1f}, wanted {want:.1f}")
PY
echo "ok"
