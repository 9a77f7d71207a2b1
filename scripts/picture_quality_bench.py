#!/usr/bin/env python3
"""Picture quality of a video shrunk by an MP4 fuse beside ffmpeg's area scaler.

Four 1080p sources at 30 fps (testsrc2, mandelbrot, a photo-like fractal landscape panning
slowly, and 1-pixel stripes: vertical ones on the left half, horizontal ones on the right),
each stored losslessly as H.264 4:2:0, are fused by `projtool fuse` to MP4 at 640 x 360 and at
1280 x 720, at 2 and at 50 Mbit/s. Beside each, ffmpeg makes the same file from the same source
with `scale=flags=area` and the same encoder settings (libx264 Main, the same bit rate, a key
frame every second). Both are compared with a careful reference made from the source:
`scale=flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp` to RGB. Every picture is
decoded to RGB the same careful way; the table gives the RGB PSNR and SSIM (all three channels)
and the luma PSNR and SSIM (BT.601 luma of those RGB pictures) of ours and of ffmpeg's, and ours
minus ffmpeg's (positive: ours is nearer the reference). Pictures are paired by their number.

Usage: scripts/picture_quality_bench.py [BUILD_DIR] [SECONDS [SOURCE,...]]
(BUILD_DIR defaults to build/; the sources are testsrc2, mandelbrot, photo and stripes)
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_bench_common import (CAREFUL, DECODE, LOSSLESS, ffmpeg, mandelbrot, photo,  # noqa: E402
                                  run, start, store_settings)

SIZES = [(640, 360, "360p (640 x 360, 16:9)"), (1280, 720, "720p (1280 x 720, 16:9)")]
RATES = [2000, 50000]  # kbit/s


def make_sources(folder, seconds):
    """The lossless 1080p sources, by name."""
    rate = "rate=30:duration=%d" % seconds
    sources = {}
    path = os.path.join(folder, "testsrc2.mp4")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:" + rate, *LOSSLESS, path)
    sources["testsrc2"] = path
    sources["mandelbrot"] = mandelbrot(folder, seconds)
    sources["photo"] = photo(folder, seconds)
    path = os.path.join(folder, "stripes.mp4")
    ffmpeg("-f", "lavfi", "-i", "color=c=black:size=1920x1080:" + rate, "-vf",
           "format=gray,geq=lum='if(lt(X\\,W/2)\\,16+219*mod(X\\,2)\\,16+219*mod(Y\\,2))'",
           *LOSSLESS, path)
    sources["stripes"] = path
    return sources


def project(folder, name, source, seconds):
    path = os.path.join(folder, name + ".Clipmere")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ClipmereProject Version="1.12"><Tracks>'
                '<Track Name="Picture"><Sections><Section Name="V" Start="0" From="0" '
                'To="%d.0000000" Type="Video"><FileName>%s</FileName></Section></Sections>'
                '</Track></Tracks></ClipmereProject>\n' % (seconds, source))
    return path


def measure(file, reference):
    """RGB PSNR and SSIM, luma PSNR and SSIM of `file` against the RGB `reference`."""
    # Paired by frame number: the containers' time bases round the stamps differently.
    number = "settb=1/30,setpts=N,"
    both = ("[0:v]%sscale=flags=%s,format=gbrp[a];[1:v]%sformat=gbrp[b];" %
            (number, DECODE, number))
    text = ffmpeg("-i", file, "-i", reference, "-lavfi",
                  both + "[a]split[a1][a2];[b]split[b1][b2];[a1][b1]psnr;[a2][b2]ssim", "-f",
                  "null", "-")
    rgb = float(re.findall(r"PSNR r:\S+ g:\S+ b:\S+ average:(\S+)", text)[-1])
    rgbSsim = float(re.findall(r"SSIM R:.* All:(\S+)", text)[-1])
    gray = ("[0:v]%sscale=flags=%s,format=gbrp,scale=flags=accurate_rnd,format=gray[a];"
            "[1:v]%sformat=gbrp,scale=flags=accurate_rnd,format=gray[b];" % (number, DECODE,
                                                                             number))
    text = ffmpeg("-i", file, "-i", reference, "-lavfi",
                  gray + "[a]split[a1][a2];[b]split[b1][b2];[a1][b1]psnr;[a2][b2]ssim",
                  "-f", "null", "-")
    luma = float(re.findall(r"PSNR y:(\S+)", text)[-1])
    ssim = float(re.findall(r"SSIM Y:(\S+)", text)[-1])
    return rgb, rgbSsim, luma, ssim


def main():
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    chosen = sys.argv[3].split(",") if len(sys.argv) > 3 else None
    projtool, folder = start("clipmere-picquality-")
    try:
        print("making %d s of four 1080p sources..." % seconds, flush=True)
        sources = make_sources(folder, seconds)
        print("%-10s %-9s %4s | %-22s | %-25s | %-22s | %-25s" %
              ("source", "size", "Mbit", "RGB PSNR ours ffm diff", "RGB SSIM ours ffm diff",
               "luma PSNR ours ffm diff", "luma SSIM ours ffm diff"))
        worst = [float("inf")] * 4
        for name, source in sources.items():
            if chosen and name not in chosen:
                continue
            for width, height, label in SIZES:
                reference = os.path.join(folder, "%s-%d.nut" % (name, width))
                ffmpeg("-i", source, "-vf", "scale=%d:%d:flags=%s,format=gbrp" %
                       (width, height, CAREFUL), "-c:v", "ffv1", reference)
                fused = project(folder, name, source, seconds)
                for kbit in RATES:
                    config = store_settings(folder, label, kbit)
                    ours = os.path.join(folder, "ours.mp4")
                    env = dict(os.environ, XDG_CONFIG_HOME=config)
                    run([projtool, "fuse", fused, ours], env=env)
                    theirs = os.path.join(folder, "ffmpeg.mp4")
                    ffmpeg("-i", source, "-vf", "scale=%d:%d:flags=area" % (width, height),
                           "-c:v", "libx264", "-profile:v", "main", "-b:v", "%dk" % kbit, "-g",
                           "30", "-pix_fmt", "yuv420p", theirs)
                    a = measure(ours, reference)
                    b = measure(theirs, reference)
                    diff = [x - y for x, y in zip(a, b)]
                    worst = [min(w, d) for w, d in zip(worst, diff)]
                    print("%-10s %4dx%-4d %4d | %6.2f %6.2f %+6.2f   | %7.4f %7.4f %+7.4f   | "
                          "%6.2f %6.2f %+6.2f   | %7.4f %7.4f %+7.4f" %
                          (name, width, height, kbit // 1000, a[0], b[0], diff[0], a[1], b[1],
                           diff[1], a[2], b[2], diff[2], a[3], b[3], diff[3]), flush=True)
        print("least difference (ours - ffmpeg area): RGB PSNR %+.2f dB, RGB SSIM %+.4f, "
              "luma PSNR %+.2f dB, luma SSIM %+.4f" % tuple(worst))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
