#!/usr/bin/env python3
"""Start-up of the command-line tools beside sox doing the same small job.

`audiotool info` on a one-second Wave file beside `soxi` on the same file, and `projtool fuse` of
a project holding one second of that file beside `sox` copying the file. Each pair runs
alternately (11 times by default); the table gives the medians of each whole process's CPU
time (user + system, start-up included) and of its wall time, and the ratio of the CPU times.

Usage: scripts/tools_startup_bench.py [BUILD_DIR] [RUNS]   (BUILD_DIR defaults to build/)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run(command):
    """CPU seconds (user + system) and wall seconds of one whole process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("failed (%d): %s" % (process.returncode, " ".join(command)))
    return usage.ru_utime + usage.ru_stime, wall


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(here, "build")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 11
    audiotool = os.path.join(build, "tools", "audiotool")
    projtool = os.path.join(build, "tools", "projtool")
    for program in (audiotool, projtool):
        if not os.access(program, os.X_OK):
            sys.exit("%s is not built" % program)
    for program in ("sox", "soxi"):
        if not shutil.which(program):
            sys.exit("%s is not installed" % program)

    folder = tempfile.mkdtemp(prefix="clipmere-startup-")
    try:
        tone = os.path.join(folder, "tone.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "1",
                        "sine", "440"], check=True)
        project = os.path.join(folder, "one.Clipmere")
        with open(project, "w", encoding="utf-8") as out:
            out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                      '<ClipmereProject Version="1.12">\n  <Tracks>\n'
                      '    <Track Name="One"><Sections>\n'
                      '      <Section Name="Tone" Start="0.0" From="0.0" To="1.0" Type="Audio">'
                      '<FileName>%s</FileName></Section>\n'
                      '    </Sections></Track>\n  </Tracks>\n</ClipmereProject>\n' % tone)
        cases = [
            ("audiotool info", [audiotool, "info", tone], "soxi", ["soxi", tone]),
            ("projtool fuse 1 s", [projtool, "fuse", project, os.path.join(folder, "a.wav")],
             "sox (copy)", ["sox", tone, os.path.join(folder, "b.wav")]),
        ]
        print("CPU and wall ms, medians of %d alternating runs" % runs)
        print("%-18s %8s %8s   %-10s %8s %8s   %9s" %
              ("ours", "cpu", "wall", "reference", "cpu", "wall", "cpu ratio"))
        for name, ours, reference_name, reference in cases:
            run(ours)  # the page cache holds both programs before timing starts
            run(reference)
            mine, theirs = [], []
            for _ in range(runs):
                mine.append(run(ours))
                theirs.append(run(reference))
            oc = statistics.median(c for c, _ in mine) * 1e3
            ow = statistics.median(w for _, w in mine) * 1e3
            rc = statistics.median(c for c, _ in theirs) * 1e3
            rw = statistics.median(w for _, w in theirs) * 1e3
            print("%-18s %8.1f %8.1f   %-10s %8.1f %8.1f   %9.2f" %
                  (name, oc, ow, reference_name, rc, rw, oc / rc))
        print("(goal: each within 2x of its reference)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
