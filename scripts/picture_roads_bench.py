#!/usr/bin/env python3
"""Every road that makes a smaller picture, per colour channel, beside ffmpeg's area scaler.

Sources of 1920 x 1080, 1280 x 720, 960 x 540 and 640 x 360 (3:1, 2:1, 1.5:1 and 1:1 against
the 640 x 360 output) of a mandelbrot and of a photo-like fractal landscape, stored losslessly
as H.264 4:2:0, go through each road of `projtool fuse`:

  snapshot   the picture at 1 s as PNG (the Snapshot dialog and the paused screen read their
             pictures the same way: the reader shrinks them to the screen's size);
  mp4        the plain MP4 fuse (one video section, no effect: planes straight to the encoder);
  composed   the same with two vertical Flips on the section (the pictures go through the
             effect chain at their own size and are drawn smaller afterwards);
  pip        a picture in picture: the Size effect at 0.5 puts the video, shrunk to 320 x 180,
             in the middle of the output (compared there only);
  caption    the video under a caption on a track above it (composed as the effects road is;
             compared in the lower half, which the caption leaves clear);
  still      an image section of a PNG still of the source's size, fused to MP4 (stills are
             read as 32-bit pictures and made 4:2:0 by the encoder's conversion);
  stillsnap  the same image section's snapshot at 1 s as PNG.

The stills are made at run time: the photo-like landscape, a noisy gradient and a saturated
mandelbrot (ImageMagick and ffmpeg), each cropped to 1920 x 1080 and scaled to every source size
with the careful scaler.

ffmpeg makes the same from the same source with `scale=flags=area` (for the MP4 roads with
the same encoder at the same bit rate; the snapshot's RGB with full-resolution chroma). Both are compared with a careful reference of the
source (`scale=flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp` to RGB); every
picture is decoded to RGB the same careful way. The table gives each channel's PSNR of ours
minus ffmpeg's (positive: ours is nearer the reference), and ours in full.

Usage: scripts/picture_roads_bench.py [BUILD_DIR] [ROAD,...] [SOURCE,...] [RATIO,...]
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_bench_common import (CAREFUL, DECODE, LOSSLESS, ffmpeg, mandelbrot,  # noqa: E402
                                  photo, photo_still, run, start, store_settings)

SECONDS = 2
SIDES = [(1920, 1080, "3:1"), (1280, 720, "2:1"), (960, 540, "1.5:1"), (640, 360, "1:1")]
ROADS = ["snapshot", "mp4", "composed", "pip", "caption", "still", "stillsnap"]
STILL_ROADS = ("still", "stillsnap")
KBIT = 50000
SNAP_FRAME = 30  # the picture at 1 s, 30 fps


def sources(folder, chosen, ratios):
    made = {}
    if "mandelbrot" in chosen:
        made["mandelbrot"] = mandelbrot(folder, SECONDS, "mandelbrot-big.mp4")
    if "photo" in chosen:
        made["photo"] = photo(folder, SECONDS, "photo-big.mp4")
    # Each smaller source made from the 1080p one with the careful scaler, so every size holds
    # detail up to its own limit.
    result = {}
    for name, big in made.items():
        for width, height, ratio in SIDES:
            if ratio not in ratios:
                continue
            if width == 1920:
                result[(name, ratio)] = (big, width, height)
                continue
            path = os.path.join(folder, "%s-%d.mp4" % (name, width))
            ffmpeg("-i", big, "-vf", "scale=%d:%d:flags=%s" % (width, height, CAREFUL), *LOSSLESS,
                   path)
            result[(name, ratio)] = (path, width, height)
    return result


def still_kinds(folder):
    """The three stills of 2160 x 1200: a photo-like landscape, a noisy gradient and a saturated
    mandelbrot, as PNG."""
    gradient = os.path.join(folder, "gradient.png")
    run(["convert", "-seed", "11", "-size", "1200x2160", "gradient:#203060-#f0c080", "-rotate",
         "90", "-attenuate", "0.6", "+noise", "Gaussian", gradient])
    saturated = os.path.join(folder, "saturated.png")
    ffmpeg("-f", "lavfi", "-i", "mandelbrot=size=2160x1200:start_scale=0.3", "-frames:v", "1",
           saturated)
    return {"photo": photo_still(folder), "gradient": gradient, "saturated": saturated}


def stills(folder, ratios):
    """Each still's first 1920 x 1080 as PNG at each source size."""
    result = {}
    for kind, still in still_kinds(folder).items():
        for width, height, ratio in SIDES:
            if ratio not in ratios:
                continue
            path = os.path.join(folder, "%s-%d.png" % (kind, width))
            # 8 bits a channel, so that every reader starts from the same samples.
            ffmpeg("-i", still, "-vf", "crop=1920:1080:0:0,scale=%d:%d:flags=%s" %
                   (width, height, CAREFUL), "-pix_fmt", "rgb24", path)
            result[(kind, ratio)] = (path, width, height)
    return result


def project(folder, source, effects, kind="Video", above=""):
    """A project of one section of `source`, with the track `above` (the later track) over it."""
    path = os.path.join(folder, "roads.Clipmere")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ClipmereProject Version="1.12"><Tracks>'
                '<Track Name="Picture"><Sections><Section Name="V" Start="0" From="0" '
                'To="%d.0000000" Type="%s"><FileName>%s</FileName>%s</Section></Sections>'
                '</Track>%s</Tracks></ClipmereProject>\n' % (SECONDS, kind, source, effects, above))
    return path


# White and yellow text across the top of the picture.
CAPTION = ('<Track Name="Words"><Sections><Section Type="Caption" Name="C" Start="0" From="0" '
           'To="%d" Width="640" Height="360" Scroll="0"><Div Style="background-color:#00000000;'
           'text-align:center;vertical-align:bottom;"><Span Style="color:#FFFFFFFF;'
           'background-color:#00000000;font-family:Arial;font-weight:bold;font-size:12.00%%;">'
           'Caption over</Span><Span Style="color:#FFFFFF00;background-color:#00000000;'
           'font-family:Arial;font-size:12.00%%;"> video</Span></Div></Section></Sections>'
           '</Track>' % SECONDS)


def effect(name, parameters=""):
    return ('<Effect Name="%s" Enabled="Yes" Start="0.000000" Finish="0.000000" AnchorStart="1" '
            'AnchorFinish="2" PresetName=""><Parameters>%s</Parameters></Effect>' %
            (name, parameters))


def value(name, v):
    return ('<Parameter Name="%s" Type="Variable" Varying="No"><Values><Value Time="0.000000" '
            'Anchor="3" Curve="0">%f</Value></Values></Parameter>' % (name, v))


TWO_FLIPS = "<Effects>" + effect("Flip") + effect("Flip") + "</Effects>"
HALF_SIZE = "<Effects>" + effect("Size", value("Width", 0.5) + value("Height", 0.5)) + "</Effects>"


def channels(text):
    found = re.findall(r"PSNR r:(\S+) g:(\S+) b:(\S+)", text)
    if not found:
        sys.exit("no PSNR in ffmpeg's output:\n" + text[-2000:])
    return [float(x) for x in found[-1]]


def compare(file, reference, crop=None, still=False):
    """Per-channel PSNR of `file` against the RGB `reference`, paired by frame number."""
    number = "" if still else "settb=1/30,setpts=N,"
    cut = ",crop=%s" % crop if crop else ""
    graph = ("[0:v]%sscale=flags=%s,format=gbrp%s[a];[1:v]%sformat=gbrp[b];[a][b]psnr" %
             (number, DECODE, cut, number))
    return channels(ffmpeg("-i", file, "-i", reference, "-lavfi", graph, "-f", "null", "-"))


def main():
    roads = sys.argv[2].split(",") if len(sys.argv) > 2 else ROADS
    chosen = sys.argv[3].split(",") if len(sys.argv) > 3 else ["mandelbrot", "photo"]
    ratios = sys.argv[4].split(",") if len(sys.argv) > 4 else [r for _, _, r in SIDES]
    projtool, folder = start("clipmere-roads-")
    try:
        made = sources(folder, chosen, ratios)
        still_sources = stills(folder, ratios) if set(roads) & set(STILL_ROADS) else {}
        config = store_settings(folder, "360p (640 x 360, 16:9)", KBIT)
        env = dict(os.environ, XDG_CONFIG_HOME=config)
        print("%-9s %-10s %-5s | %-20s | %-20s | %-20s" %
              ("road", "source", "ratio", "R ours  ffm  diff", "G ours  ffm  diff",
               "B ours  ffm  diff"))
        worst = float("inf")
        for road in roads:
            for (name, ratio), (source, width, height) in (still_sources if road in STILL_ROADS
                                                           else made).items():
                snap = road in ("snapshot", "stillsnap")
                ours = os.path.join(folder, "ours" + (".png" if snap else ".mp4"))
                theirs = os.path.join(folder, "ffm" + (".png" if snap else ".mp4"))
                reference = os.path.join(folder, "reference.nut")
                crop = None
                still = road in ("snapshot", "still", "stillsnap")
                if road == "stillsnap":
                    ffmpeg("-i", source, "-vf", "scale=640:360:flags=%s,format=gbrp" % CAREFUL,
                           "-c:v", "ffv1", reference)
                    run([projtool, "fuse", project(folder, source, "", "Image"), ours, "--from",
                         "1"], env=env)
                    ffmpeg("-i", source, "-vf", "scale=640:360:flags=area+%s,format=rgb24" %
                           DECODE, theirs)
                elif road == "snapshot":
                    pick = "select=eq(n\\,%d)," % SNAP_FRAME
                    ffmpeg("-i", source, "-vf", pick + "scale=640:360:flags=%s,format=gbrp" %
                           CAREFUL, "-frames:v", "1", "-c:v", "ffv1", reference)
                    run([projtool, "fuse", project(folder, source, ""), ours, "--from", "1"],
                        env=env)
                    # Made RGB with full-resolution chroma (the plain area flag alone leaves
                    # the chroma at half width, some 8 dB worse in red and blue).
                    ffmpeg("-i", source, "-vf", pick + "scale=640:360:flags=area+%s,format=rgb24"
                           % DECODE, "-frames:v", "1", theirs)
                else:
                    size = "320:180" if road == "pip" else "640:360"
                    # The caption's road is compared where the caption leaves the video clear.
                    clear = ",crop=640:180:0:180" if road == "caption" else ""
                    ffmpeg("-i", source, "-vf", "scale=%s:flags=%s,format=gbrp%s" %
                           (size, CAREFUL, clear), "-frames:v", "1" if road == "still" else str(SECONDS * 30), "-c:v",
                           "ffv1", reference)
                    effects = {"composed": TWO_FLIPS, "pip": HALF_SIZE}.get(road, "")
                    fused = project(folder, source, effects, "Image" if road == "still" else
                                    "Video", CAPTION if road == "caption" else "")
                    run([projtool, "fuse", fused, ours], env=env)
                    scale = "scale=%s:flags=area" % size
                    if road == "pip":
                        scale += ",pad=640:360:160:90:black"
                        crop = "320:180:160:90"
                    elif road == "caption":
                        crop = "640:180:0:180"
                    loop = ["-loop", "1", "-t", str(SECONDS), "-framerate", "30"] if road == \
                        "still" else []
                    ffmpeg(*loop, "-i", source, "-vf", scale, "-c:v", "libx264", "-profile:v",
                           "main", "-b:v", "%dk" % KBIT, "-g", "30", "-pix_fmt", "yuv420p", theirs)
                a = compare(ours, reference, crop, still)
                b = compare(theirs, reference, crop, still)
                cells = []
                for x, y in zip(a, b):
                    # Both identical to the reference (inf): no difference.
                    diff = 0.0 if x == y else x - y
                    cells.append("%6.2f %6.2f %+5.2f" % (x, y, diff))
                    worst = min(worst, diff)
                print("%-9s %-10s %-5s | %s" % (road, name, ratio, " | ".join(cells)), flush=True)
        print("least difference (ours - ffmpeg area), any channel: %+.2f dB" % worst)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
