#pragma once
// The track commands' undo records live with the track edits (project/edits/tracks.h); the
// names stay reachable here for the window's code.
#include "project/edits/tracks.h"

using Edits::UndoTrackAdd;
using Edits::UndoTrackDelete;
using Edits::UndoTrackMove;
