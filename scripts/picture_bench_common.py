"""What the picture benches share: the careful scaler flags, running ffmpeg and ImageMagick,
the lossless sources, the stored Video Settings, and the start of a run (the build's projtool,
the tools and a scratch folder)."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# The reference: Lanczos with every pixel's chroma interpolated, rounded exactly.
CAREFUL = "lanczos+accurate_rnd+full_chroma_int+full_chroma_inp"
# How every picture is made RGB for comparing.
DECODE = "accurate_rnd+full_chroma_int+full_chroma_inp"
# Sources are stored losslessly as H.264 4:2:0.
LOSSLESS = ["-c:v", "libx264", "-qp", "0", "-preset", "veryfast", "-pix_fmt", "yuv420p"]


def run(command, **kw):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            **kw)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(command),
                                          result.stderr[-2000:]))
    return result.stderr


def ffmpeg(*args):
    return run(["ffmpeg", "-nostdin", "-y", "-v", "info", *args])


def mandelbrot(folder, seconds, name="mandelbrot.mp4"):
    path = os.path.join(folder, name)
    ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=30", "-t", str(seconds),
           *LOSSLESS, path)
    return path


def photo_still(folder):
    """A fractal landscape of 2160 x 1200 (clouds, ridges and fine grain at every scale, as in
    a photograph) as PNG."""
    still = os.path.join(folder, "photo.png")
    if not os.path.exists(still):
        run(["convert", "-seed", "7", "-size", "2160x1200", "plasma:fractal", "-blur", "0x0.7",
             still])
    return still


def photo(folder, seconds, name="photo.mp4"):
    """The landscape at 1080p panned two pixels a frame across and one down."""
    path = os.path.join(folder, name)
    ffmpeg("-loop", "1", "-framerate", "30", "-i", photo_still(folder), "-t", str(seconds), "-vf",
           "crop=1920:1080:x='2*n':y='n'", *LOSSLESS, path)
    return path


def store_settings(folder, label, kbit):
    """A settings store whose MP4 Video Settings are `label`'s resolution at `kbit` kbit/s and
    30 fps; the folder to give as XDG_CONFIG_HOME."""
    config = os.path.join(folder, "config-%s-%d" % (label.split()[0], kbit))
    os.makedirs(os.path.join(config, "Clipmere"), exist_ok=True)
    number = lambda v: struct.pack("<d", v).hex().upper()
    with open(os.path.join(config, "Clipmere", "Registry.xml"), "w") as f:
        f.write('<?xml version="1.0"?>\n<Registry><Key Name="Software"><Key Name="Brevix">'
                '<Key Name="Clipmere"><Key Name="Video Settings"><Key Name="MP4 video">'
                '<Value Name="Preset" Type="String">Custom...</Value>'
                '<Value Name="Resolution" Type="String">%s</Value>'
                '<Value Name="Aspect ratio" Type="String">Letterbox</Value>'
                '<Value Name="Frame rate" Type="Binary">%s</Value>'
                '<Value Name="Video bitrate" Type="Binary">%s</Value>'
                '<Value Name="Channels" Type="String">Stereo</Value>'
                '<Value Name="Sampling rate" Type="String">44100 Hz</Value>'
                '<Value Name="Audio bitrate" Type="String">128 kbps</Value>'
                '</Key></Key></Key></Key></Key></Registry>\n' % (label, number(30.0),
                                                                 number(float(kbit))))
    return config


def start(prefix):
    """The build folder (first argument, else build/), its projtool and a new scratch folder
    named from `prefix`; stops when projtool, ffmpeg or ImageMagick is missing."""
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(here, "build")
    projtool = os.path.join(build, "tools", "projtool")
    if not os.access(projtool, os.X_OK):
        sys.exit("%s is not built" % projtool)
    for tool in ("ffmpeg", "convert"):
        if not shutil.which(tool):
            sys.exit("%s is missing" % tool)
    return projtool, tempfile.mkdtemp(prefix=prefix)
