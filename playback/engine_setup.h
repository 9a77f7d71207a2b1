#pragma once
// One call that wires the engine's pluggable pieces together at start: audio sections get their
// effect lists, picture sections their video effect lists,
// image and video sections their video opener and thumbnail pool, speech sections their engine,
// caption sections join the project reader, the FFmpeg and media-layer formats join the
// built-in format table, and the MP4 and WMV writers join the fuse. Both the editor and the
// command-line tools call it once, on the UI thread, after the AudioManager exists and before
// the first project is read.

void InitialiseEngine();
