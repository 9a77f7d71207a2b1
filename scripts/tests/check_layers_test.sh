#!/usr/bin/env bash
# The layer check against small planted trees: a clean tree passes, an upward include fails
# (also one written with spaces), includes within a rank and from tests pass, and a plug-in
# that includes more than the plug-in base fails; only tests include the test support, and it
# includes nothing of ours. Widget folders (*/ui/, effects/bar/) rank above every engine library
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
plant plugins/flac/flac.cpp '#include "audiofile/plugin/bap.h"';  expect pass "plug-in on the plug-in base"
plant plugins/flac/flac.cpp '#include "audiofile/manager.h"';     expect fail "plug-in reaching the audio library"
plant plugins/flac/flac.cpp '#include "platform/threads/threads.h"'; expect fail "plug-in reaching a platform layer"
plant project/tests/x_test.cpp '#include "testsupport/support.h"'; expect pass "tests on the test support"
plant project/model.cpp '#include "testsupport/support.h"';       expect fail "a library reaching the test support"
plant testsupport/support.cpp '#include "platform/base/text.h"';  expect fail "the test support reaching a library"

# The repository itself is clean.
"$script" || { echo "FAILED: the repository has layering faults"; failures=$((failures + 1)); }
exit $failures
