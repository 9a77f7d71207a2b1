#!/usr/bin/env python3
"""What opening a big project costs projtool: `projtool fuse P out.wav --to 1` of projects of
1, 10,000 and 30,000 audio sections (on 4 tracks, every section on the same 3 s Wave file made
by sox), timed as whole processes in alternating runs. Prints the median wall and CPU time of
each and the difference to the one-section project, which is what the sections cost.

The fused second is the same in every project: the sections of tracks 2 to 4 start after it,
so only the first section of the first track plays (four tracks playing would add the mixing
of three more readers to what opening costs).

--base BUILD times a second build's projtool in the same runs (alternating with the first)
and prints the ratio of what the sections cost in each. --sizes lists the section counts
(1 comes first always). --saved writes every section as the editor saves it (mute switch,
fade graph, channel map and empty effect list), not only the attributes and the file name.

usage: projtool_open_bench.py BUILD_DIR [RUNS] [--base BUILD_DIR] [--sizes N,N,...] [--saved]
       (default 7 runs of each; sizes 1,10000,30000)
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

TRACKS = 4
LATER_TRACKS_START = 1.25  # seconds: after the fused second


def section_text(k, start, wave, saved):
    if not saved:
        return ('<Section Name="S%d" Start="%.7f" From="0.0000000" To="2.0000000" Type="Audio">'
                '<FileName>%s</FileName></Section>' % (k, start, wave))
    return ('<Section Name="S%d" Row="0" Start="%.7f" From="0.0000000" To="2.0000000" '
            'Colour="#FFFF0000" Speed="1.00000000" Type="Audio"><Settings><Buttons Mute="Off"/>'
            '</Settings><Fade Name="Fade" Type="Variable" Varying="No"><Values><Value '
            'Time="0.000000" Anchor="1" Curve="1">100.000000</Value></Values></Fade>'
            '<FileName>%s</FileName><ChannelMap><Connection Input="0" Output="0"/>'
            '<Connection Input="1" Output="1"/></ChannelMap><Effects/></Section>'
            % (k, start, wave))


def write_project(path, sections, wave, saved=False, tracks=TRACKS):
    per = (sections + tracks - 1) // tracks
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<ClipmereProject Version="1.12">',
             '  <Tracks>']
    k = 0
    for t in range(tracks):
        lines.append('    <Track Name="T%d"><Sections>' % t)
        offset = 0.0 if t == 0 else LATER_TRACKS_START
        for s in range(per):
            if k == sections:
                break
            lines.append('      ' + section_text(k, offset + s * 2.5, wave, saved))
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
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument('build')
    parser.add_argument('runs', nargs='?', type=int, default=7)
    parser.add_argument('--base')
    parser.add_argument('--sizes', default='10000,30000')
    parser.add_argument('--saved', action='store_true')
    a = parser.parse_args()
    tools = {'ours': os.path.join(a.build, 'tools', 'projtool')}
    if a.base:
        tools['base'] = os.path.join(a.base, 'tools', 'projtool')
    sizes = [1] + [int(n) for n in a.sizes.split(',') if int(n) != 1]
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, 'config'),
                   XDG_STATE_HOME=os.path.join(work, 'state'))
        wave = os.path.join(work, 'clip.wav')
        subprocess.run(['sox', '-n', '-r', '44100', '-c', '2', '-b', '16', wave, 'synth', '3',
                        'sine', '440', 'vol', '0.3'], check=True)
        projects = {}
        for n in sizes:
            projects[n] = os.path.join(work, 'p%d.Clipmere' % n)
            write_project(projects[n], n, wave, a.saved)
        out = os.path.join(work, 'out.wav')
        times = {(who, n): [] for who in tools for n in sizes}
        for who, tool in tools.items():  # warm the caches
            for n in sizes:
                run(tool, projects[n], out, env)
        for _ in range(a.runs):
            for n in sizes:
                for who, tool in tools.items():
                    times[(who, n)].append(run(tool, projects[n], out, env))
        load = os.getloadavg()[0]
        print('projtool fuse --to 1, %s sections, medians of %d alternating runs (load %.1f)'
              % ('saved' if a.saved else 'plain', a.runs, load))
        cost = {}
        for who in tools:
            print('%s (%s):' % (who, tools[who]))
            base_wall = median([w for w, _ in times[(who, 1)]])
            base_cpu = median([c for _, c in times[(who, 1)]])
            for n in sizes:
                wall = median([w for w, _ in times[(who, n)]])
                cpu = median([c for _, c in times[(who, n)]])
                cost[(who, n)] = (wall - base_wall, cpu - base_cpu)
                print('%8d sections: %7.3f s wall %7.3f s CPU   more than one section: %7.3f s '
                      'wall %7.3f s CPU' % (n, wall, cpu, wall - base_wall, cpu - base_cpu))
        if 'base' in tools:
            print('what the sections cost, ours / base:')
            for n in sizes[1:]:
                (ow, oc), (bw, bc) = cost[('ours', n)], cost[('base', n)]
                ratio = lambda o, b: '%.2f' % (o / b) if b > 0 else 'n/a'
                print('%8d sections: wall %s, CPU %s' % (n, ratio(ow, bw), ratio(oc, bc)))


if __name__ == '__main__':
    main()
