#!/usr/bin/env python3
"""What opening a big project costs projtool: `projtool fuse P out.wav --to 1` of projects of
1, 10,000 and 30,000 audio sections (on 4 tracks, every section on the same 3 s Wave file made
by sox), timed as whole processes in alternating runs. Prints the median wall and CPU time of
each and the difference to the one-section project, which is what the sections cost (the
fused second is the same in every project).

usage: projtool_open_bench.py BUILD_DIR [RUNS]   (default 7 runs of each)
"""
import os
import resource
import subprocess
import sys
import tempfile
import time


def write_project(path, sections, wave, tracks=4):
    per = (sections + tracks - 1) // tracks
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<ClipmereProject Version="1.12">',
             '  <Tracks>']
    k = 0
    for t in range(tracks):
        lines.append('    <Track Name="T%d"><Sections>' % t)
        for s in range(per):
            if k == sections:
                break
            lines.append('      <Section Name="S%d" Start="%.7f" From="0.0000000" '
                         'To="2.0000000" Type="Audio"><FileName>%s</FileName></Section>'
                         % (k, s * 2.5, wave))
            k += 1
        lines.append('    </Sections></Track>')
    lines += ['  </Tracks>', '</ClipmereProject>']
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def run(tool, project, out, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run([tool, 'fuse', project, out, '--to', '1'], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit('projtool failed: ' + done.stderr.decode(errors='replace'))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = os.path.join(sys.argv[1], 'tools', 'projtool')
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    sizes = [1, 10000, 30000]
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, 'config'),
                   XDG_STATE_HOME=os.path.join(work, 'state'))
        wave = os.path.join(work, 'clip.wav')
        subprocess.run(['sox', '-n', '-r', '44100', '-c', '2', '-b', '16', wave, 'synth', '3',
                        'sine', '440', 'vol', '0.3'], check=True)
        projects = {}
        for n in sizes:
            projects[n] = os.path.join(work, 'p%d.Clipmere' % n)
            write_project(projects[n], n, wave)
        out = os.path.join(work, 'out.wav')
        times = {n: [] for n in sizes}
        for n in sizes:  # warm the caches
            run(tool, projects[n], out, env)
        for _ in range(runs):
            for n in sizes:
                times[n].append(run(tool, projects[n], out, env))
        load = os.getloadavg()[0]
        print('projtool fuse --to 1, medians of %d alternating runs (load %.1f)' % (runs, load))
        base_wall = median([w for w, _ in times[1]])
        base_cpu = median([c for _, c in times[1]])
        for n in sizes:
            wall = median([w for w, _ in times[n]])
            cpu = median([c for _, c in times[n]])
            print('%6d sections: %7.3f s wall %7.3f s CPU   more than one section: %7.3f s '
                  'wall %7.3f s CPU' % (n, wall, cpu, wall - base_wall, cpu - base_cpu))


if __name__ == '__main__':
    main()
