#!/usr/bin/env bash
# The layer check against small planted trees: a clean tree passes, an upward include fails
# (also one written with spaces), includes within a rank and from tests pass, and a plug-in
# that includes more than the plug-in base fails; only tests include the test support, and it
# includes nothing of ours; the same for the benchmark helpers, and benchmarks keep the layers.
# Widget folders (*/ui/, effects/bar/) rank above every engine library
# and below the shell.
set -euo pipefail
script=$(cd "$(dirname "$0")/.." && pwd)/check-layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

plant() { # plant FILE LINE: a tree holding one file with one include
  rm -rf "$work/tree"
  mkdir -p "$work/tree/$(dirname "$1")"
  printf '#pragma once\n%s\n' "$2" >"$work/tree/$1"
}
expect() { # expect pass|fail WHAT
  local got=pass
  "$script" "$work/tree" >"$work/out" 2>&1 || got=fail
  if [ "$got" != "$1" ]; then
    echo "FAILED: $2: expected $1, got $got"; cat "$work/out"; failures=$((failures + 1))
  else
    echo "ok: $2"
  fi
}

plant project/section.h '#include "streams/transform.h"';        expect pass "downward include"
plant effects/effect.h '#include "videofx/layers.h"';             expect pass "include within a rank"
plant project/section.h '#include "playback/readers.h"';          expect fail "upward include"
plant streams/transform.h '#include "project/section.h"';         expect fail "stream layer reaching the model"
plant audiofile/file.cpp '#  include "effects/effect.h"';         expect fail "upward include with spaces"
plant project/tests/x_test.cpp '#include "playback/readers.h"';   expect pass "tests are not checked"
# The user-interface rank: above every engine library, below the shell.
plant playback/player.cpp '#include "playback/ui/videoeffectform.h"'; expect fail "an engine file reaching its own library's dialog"
plant project/section.cpp '#include "effects/ui/effectform.h"';     expect fail "the model reaching the effect editor"
plant captions/caption.cpp '#include "captions/ui/captionform.h"';  expect fail "captions reaching the caption editor"
plant platform/base/text.cpp '#include "platform/ui/baseform.h"';   expect fail "a platform layer reaching the dialog base"
plant effects/effect.cpp '#include "effects/bar/effecticon.h"';     expect fail "an effect reaching the effect bar"
plant backends/video.cpp '#include "videofx/ui/videoeffectslistform.h"'; expect fail "a backend reaching a video dialog"
plant playback/ui/form.cpp '#include "playback/player.h"';          expect pass "a dialog on its engine"
plant playback/ui/form.cpp '#include "effects/ui/effectform.h"';    expect pass "a dialog on a lower library's dialog"
plant effects/bar/bar.cpp '#include "videofx/ui/videoeffectslistform.h"'; expect pass "the effect bar on a dialog of its rank"
plant effects/ui/form.cpp '#include "playback/ui/meterview.h"';     expect fail "a dialog reaching a higher library's dialog"
plant platform/ui/baseform.cpp '#include "effects/ui/effectform.h"'; expect fail "the dialog base reaching an editor"
plant effects/ui/form.cpp '#include "shell/mainform.h"';            expect fail "a dialog reaching the shell"
plant videofx/ui/form.cpp '#include "playback/render.h"';           expect fail "a dialog reaching a higher engine"
plant videofx/ui/form.cpp '#include "effects/effect.h"';            expect pass "a dialog on an engine of its rank"
plant shell/mainform.cpp '#include "captions/ui/captionform.h"';    expect pass "the shell on a dialog"
# The edits rank above the model; their hold ranks with it.
plant project/section.cpp '#include "project/edits/sections.h"';   expect fail "the model reaching the edits"
plant project/undo.cpp '#include "project/edits/hold.h"';          expect pass "the model on the edit hold"
plant project/edits/adds.cpp '#include "project/track.h"';         expect pass "an edit on the model"
plant effects/effectlist.cpp '#include "project/edits/hold.h"';    expect pass "an effect on the edit hold"
plant project/edits/hold.cpp '#include "project/edits/sections.h"'; expect fail "the hold reaching the edits"
# Window files change the model only through the edits.
plant shell/mainform_media.cpp 'void f(Track* t, std::unique_ptr<Section> s) { t->InsertSection(std::move(s), 0); }'
expect fail "a window inserting a section"
plant captions/ui/editor.cpp 'void f() { AddUndo(std::make_unique<UndoSelection>()); }'
expect fail "a dialog pushing an undo record"
plant shell/dialogs/moveform.cpp 'void f() { UndoGroup group(L"Move"); }'
expect fail "a dialog opening an undo group"
plant effects/bar/bar.cpp 'void f(Section* s) { s->SetStart(0); }'
expect fail "the effect bar moving a section"
plant shell/x.cpp 'void f(std::vector<Section*>& l) { l[0]->SetRange(0, 1); }'
expect fail "a window trimming a section"
plant shell/timeline/axis.cpp 'void Axis::Reset() { SetRange(0, 100, 100, 2); } // t->InsertSection'
expect pass "a widget of the same name, and a comment"
plant effects/ui/effectform.cpp 'void f() { TimeBar->SetRange(0, 1, 0.01); CurrentEffect->SetRange(0, 1); }'
expect pass "the effect editor's bar and effect window"
plant shell/tests/x_test.cpp 'void f(Track* t) { t->InsertSection(nullptr, 0); AddUndo(nullptr); }'
expect pass "tests change the model freely"
# Every other road into the model from a window fails too: the track list, a section's speed,
# mute, range, routing and place, the solo track, the selection, the project's values, point
# lists, a call split over two lines and one through a member pointer.
while IFS='|' read -r file code what; do
  plant "$file" "$code"; expect fail "$what"
done <<'PLANTED'
shell/mainform_file.cpp|void f(Track* t) { AppendTrack(t); }|a window appending a track
shell/mainform.cpp|void f(Track* t) { RemoveFromTrackList(t); delete t; }|a window removing a track
shell/mainform.cpp|void f() { DeleteAllTracks(); }|a window deleting every track
shell/dialogs/x.cpp|void f(Section& s) { s.SetSpeed(2); }|a dialog changing a section's speed
captions/ui/x.cpp|void f(Section* s) { s->SetMute(true); }|a dialog muting a section
shell/timeline/x.cpp|void f(Track& t) { t.SetMute(true); }|a row muting its track
shell/x.cpp|void f(Section* s) { s->ChangeRange(0, 1, 2); }|a window changing a range
shell/dialogs/x.cpp|void f(AudioSection& a, const ChannelMap& m) { a.SetRouting(m); }|a dialog routing a section
shell/x.cpp|void f(Track* t) { SetSoloTrack(t); }|a window choosing the solo track
effects/bar/x.cpp|void f(Section* s) { SelectOnly(s); }|the effect bar selecting a section
shell/x.cpp|void f(Section* s) { SelectionList().push_back(s); }|a window growing the selection list
shell/x.cpp|void f() { Project().volume = 0.5; }|a window writing the master volume
shell/dialogs/x.cpp|void f() { Project().channels = 4; }|a dialog writing the project's channels
shell/dialogs/x.cpp|void f() { ProjectSettings& p = Project(); p.aspectRatio = 1; }|a dialog holding the project settings
shell/timeline/x.cpp|void f(Param::Parameter& p) { p.AddPoint(1.0); }|a window adding a graph point
shell/timeline/x.cpp|void f(Param::Parameter& p) { p.Points().clear(); }|a window emptying a point list
shell/timeline/x.cpp|void f(Param::Parameter& p) { p.SetVarying(false); }|a window dropping a graph's points
shell/x.cpp|void f(Section* s) { s->Detach(); }|a window taking a section out of its track
shell/x.cpp|void f(Track* t, Section* s) { t->PushSectionsAfter(s, 5); }|a window pushing sections
shell/x.cpp|void f(Track* t, Section* s) { s->AttachToTrack(*t, 0); }|a window attaching a section
shell/x.cpp|void f(FileSection* s) { s->SetFileName(L"a.wav"); }|a window giving a section another file
shell/x.cpp|void f(Track* t) { t->SetVolume(0.5f); }|a window setting a track's volume
shell/x.cpp|void f(Section* s) { s->SetMediaLength(5); }|a window setting a media length
shell/x.cpp|void f(Section* s) { (s)->SetStart(5); }|a window moving a section through an expression
PLANTED
plant shell/x.cpp $'void f(Section* s) {\n    s\n        ->SetStart(5);\n}'
expect fail "a call split over lines"
plant shell/x.cpp $'void f(Section* s) {\n    s->SetRange(0,\n                1);\n    s->\n      SetRange(0, 2);\n}'
expect fail "a receiver and its call on two lines"
plant shell/x.cpp 'void f(Track* t) { auto m = &Track::SetMute; (t->*m)(true); }'
expect fail "a call through a member pointer"
plant shell/x.cpp 'void f(Section* s) { void (Section::*m)(Ticks) = &Section::SetStart; (s->*m)(0); }'
expect fail "a move through a member pointer"
plant shell/x.cpp 'void f() { const char* t = "SetMute"; /* AppendTrack(t) */ Project().projectPath = L"x"; }'
expect pass "names in texts and comments, and the window's own project path"
plant shell/x.cpp 'void f(DeviceIO* device, Axis& axis) { device->SetVolume(1); form.SetRange(0, 1, 2); }'
expect pass "a device's volume and a dialog's range"
plant effects/ui/x.cpp 'void f(Param::Parameter& p) { p.SetVarying(true); p.AddPoint(1); }'
expect pass "the effect editor on its working copy of an effect"
plant plugins/flac/flac.cpp '#include "audiofile/plugin/bap.h"';  expect pass "plug-in on the plug-in base"
plant plugins/flac/flac.cpp '#include "audiofile/manager.h"';     expect fail "plug-in reaching the audio library"
plant plugins/flac/flac.cpp '#include "platform/threads/threads.h"'; expect fail "plug-in reaching a platform layer"
plant project/tests/x_test.cpp '#include "testsupport/support.h"'; expect pass "tests on the test support"
plant project/model.cpp '#include "testsupport/support.h"';       expect fail "a library reaching the test support"
plant testsupport/support.cpp '#include "platform/base/text.h"';  expect fail "the test support reaching a library"
# Benchmarks keep the layers too; their shared helpers sit beside the test support.
plant playback/bench/x_bench.cpp '#include "benchsupport/schedstat.h"'; expect pass "a benchmark on the bench helpers"
plant playback/bench/x_bench.cpp '#include "playback/ui/recorderform.h"'; expect pass "a benchmark on its library's dialogs"
plant playback/bench/x_bench.cpp '#include "videofx/ui/form.h"';     expect pass "a benchmark on a lower library's dialogs"
plant playback/bench/x_bench.cpp '#include "shell/bench/schedstat.h"'; expect fail "a lower library's benchmark reaching the shell"
plant project/bench/x_bench.cpp '#include "playback/fuse.h"';         expect fail "a model benchmark reaching playback"
plant shell/bench/x_bench.cpp '#include "shell/mainform.h"';          expect pass "the shell's benchmark on the shell"
plant project/model.cpp '#include "benchsupport/schedstat.h"';        expect fail "a library reaching the bench helpers"
plant benchsupport/schedstat.h '#include "platform/base/text.h"';    expect fail "the bench helpers reaching a library"

# The repository itself is clean.
"$script" || { echo "FAILED: the repository has layering faults"; failures=$((failures + 1)); }
exit $failures
