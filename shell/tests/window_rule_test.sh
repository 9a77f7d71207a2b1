#!/usr/bin/env bash
# A window file cannot be written to change the model: planted window code over the real model
# headers, compiled with the flags of the window libraries.
# - Every planted case compiles as model code (so each is sound code, and only the window's
#   flags refuse it).
# - With the main window's flags every case fails to compile, each at its own lines.
# - With a dialog library's flags every case fails but the point changes (the effect editors
#   change their own working copies of effects, which the model's const effect lists cannot
#   give them).
# - What a window legitimately does with the model compiles with both.
# Usage: window_rule_test.sh COMPILER SHELL_FLAGS DIALOG_FLAGS WORK
#   *_FLAGS: files of compiler arguments, one a line (made by CMake from the libraries' own).
set -euo pipefail
compiler=$1
mapfile -t shellFlags <"$2"
mapfile -t dialogFlags <"$3"
work=$4
rm -rf "$work"
mkdir -p "$work"
failures=0

# The same arguments without the window definitions: how the model's own files compile.
modelFlags=()
for a in "${shellFlags[@]}"; do
  case "$a" in -DCLIPMERE_WINDOW_CODE | -DCLIPMERE_SHELL_CODE | '') ;; *) modelFlags+=("$a") ;; esac
done

# kind|body: `model` cases fail in every window library, `points` cases in the main window only.
# In a body, \n starts a new line (a call split over lines).
cases=$(cat <<'CASES'
model|AppendTrack(t);
model|InsertIntoTrackList(t, 0);
model|RemoveFromTrackList(t);
model|ReserveTrackList(4);
model|DeleteAllTracks();
model|t->InsertSection(s, 0);
model|t->RemoveSection(s);
model|t->ShiftSectionsFrom(0, 5);
model|t->PushSectionsAfter(s, 5);
model|t->SetMute(true);
model|t->SetVolume(0.5f);
model|SetSoloTrack(t);
model|s->SetSpeed(2);
model|s->SetMute(true);
model|s->SetMediaLength(5);
model|s->ChangeRange(0, 1, 2);
model|s->Detach();
model|s->AttachToTrack(*t, 0);
model|s->CheckFileChanged();
model|s\n        ->SetStart(5);
model|s->SetRange(0,\n                1);
model|s->\n    SetRange(0, 2);
model|a->SetRouting(m);
model|f->SetFileName(L"a.wav");
model|auto mute = &Track::SetMute;\n    (t->*mute)(true);
model|void (Section::*move)(Ticks) = &Section::SetStart;\n    (s->*move)(0);
model|SelectOnly(s);
model|AddToSelection(s);
model|RemoveFromSelection(s);
model|SetSelection({s});
model|SelectionList().push_back(s);
model|SelectionList().clear();
model|Project().volume = 0.5;
model|Project().channels = 4;
model|Project().aspectRatio = 1.0;
model|Project().imageDuration = 5;
model|ProjectSettings& settings = Project();\n    settings.aspectCorrection = false;
model|ResetProjectSettings();
model|Model().soloTrack = t;
model|Model().selection.clear();
model|AddUndo(nullptr);
model|UndoGroup group(L"Move");
model|t->SetName(L"Drums");
model|s->SetName(L"Intro");
model|void (Track::*rename)(const std::wstring&) = &Track::SetName;\n    (t->*rename)(L"Drums");
model|sp->SetText(L"Hello");
model|sp->SetPitch(5);
model|sp->SetRate(5);
model|sp->Engine().Cancel();
model|c->EditCaption().Reset();
model|c->CaptionChanged();
model|(void)c->VideoEffects();
model|f->LocateFile();
model|f->ReadXml(pugi::xml_node());
model|a->ReadFileInfo();
model|s->Effects()->ReleaseEffects();
model|a->Effects()->RescaleEffects(0, 1, 0, 2);
model|auto* list = dynamic_cast<Fx::EffectList*>(\n        s->Effects());
model|l->At(0)->Enabled = false;
model|l->At(0)->AnchorStart = Fx::EdgeAbsolute;
model|l->At(0)->SetRange(0, 1);
model|l->At(0)->SetSetting(L"Mode", L"1");
model|l->At(0)->LoadPreset(L"Soft", 0, 1);
model|for (const auto& e : l->Effects())\n        e->SetRange(0, 1);
model|l->Effects()[0]->Parameters()[0]->InvalidateCache();
model|l->At(0)->GetParameter(0)->SetVarying(true);
model|l->At(0)->FindParameter(L"Gain")->AddPoint(1.0);
model|l->FindParameter(L"Echo", L"", L"Delay")->SetPoints({}, false);
model|Param::Parameter* shown = l->At(0)->GetParameter(0);
model|s->Fade().AddPoint(1.0);
model|s->shownGraph->AddPoint(1.0);
model|Fx::FindGraphParameter(*s, L"Echo", L"", L"Delay")->SetVarying(true);
points|p.AddPoint(1.0);
points|p.SetPoint(1.0, 2.0, 0, 0);
points|p.DeletePoint(p.FindPoint(0));
points|p.SetVarying(false);
points|p.SetPoints({}, false);
points|p.Rescale(0, 1, 0, 2);
points|p.CopyPoints(&p);
points|p.Points().clear();
points|p.Points().push_back(Param::Value());
points|std::list<Param::Value>& list = p.Points();\n    list.clear();
points|auto add = &Param::Parameter::AddPoint;\n    (p.*add)(1.0);
points|p.FindPoint(0)->time = 1;
points|p.PointAddresses().front()->value = 2;
points|Param::Point handle(&p.Points().front());\n    handle.GetValue()->time = 1;
points|Edits::AddPointAt(p, 1, 2)->value = 3;
points|std::unique_ptr<Fx::Effect> copy = l->At(0)->Clone();\n    copy->GetParameter(0)->AddPoint(1.0);
CASES
)

header='#include "captions/captionsection.h"
#include "effects/effectlist.h"
#include "project/audiosection.h"
#include "project/edits/points.h"
#include "project/speechsection.h"
#include "project/filesection.h"
#include "project/model.h"
#include "project/parameter.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/track.h"
#include "project/undo.h"

#include <list>
'
args='Track* t, Section* s, AudioSection* a, FileSection* f, Param::Parameter& p, const ChannelMap& m,
    SpeechSection* sp, CaptionSection* c, const Fx::EffectList* l'

# The planted file: one function per case; ranges[i] is the first and last line of case i.
planted=$work/planted.cpp
printf '%s' "$header" >"$planted"
kinds=()
bodies=()
ranges=()
while IFS='|' read -r kind body; do
  [ -n "$kind" ] || continue
  i=${#kinds[@]}
  kinds+=("$kind")
  bodies+=("$body")
  first=$(($(wc -l <"$planted") + 1))
  printf 'void Case%d(%s) {\n    %b\n}\n' "$i" "$args" "$body" >>"$planted"
  ranges+=("$first $(wc -l <"$planted")")
done <<<"$cases"

compile() { # compile OUT FILE FLAGS...: 0 when it compiles
  local out=$1 file=$2
  shift 2
  "$compiler" "$@" -fsyntax-only -fmax-errors=0 -Wno-unused-variable -Wno-unused-parameter \
    "$file" >"$out" 2>&1
}
errorLines() { # the lines of FILE that OUT reports errors at
  grep -oE "^$(basename "$2"):[0-9]+:[0-9]+: error" "$1" | cut -d: -f2 | sort -un || true
}
check() { # check OUT FILE WHAT KINDS-THAT-MUST-FAIL
  local out=$1 file=$2 what=$3 failing=$4 lines i first last hit
  lines=$(errorLines "$out" "$file")
  for i in "${!kinds[@]}"; do
    read -r first last <<<"${ranges[$i]}"
    hit=no
    for l in $lines; do
      if [ "$l" -ge "$first" ] && [ "$l" -le "$last" ]; then hit=yes; fi
    done
    if [[ " $failing " == *" ${kinds[$i]} "* ]]; then
      if [ $hit = yes ]; then
        echo "ok: $what refuses: ${bodies[$i]}"
      else
        echo "FAILED: $what compiles: ${bodies[$i]}"; failures=$((failures + 1))
      fi
    elif [ $hit = yes ]; then
      echo "FAILED: $what refuses: ${bodies[$i]}"; failures=$((failures + 1))
      grep -E "^$(basename "$file"):($first|$last)" "$out" | head -3
    fi
  done
}

cd "$work"
# The three compiles of the planted file run side by side.
compile model.out planted.cpp "${modelFlags[@]}" &
modelJob=$!
compile shell.out planted.cpp "${shellFlags[@]}" &
shellJob=$!
compile dialog.out planted.cpp "${dialogFlags[@]}" &
dialogJob=$!
if wait $modelJob; then
  echo "ok: every planted case compiles as model code"
else
  echo "FAILED: planted cases do not compile as model code"; head -40 model.out
  exit 1
fi
if wait $shellJob; then
  echo "FAILED: the main window compiles the planted cases"; failures=$((failures + 1))
fi
check shell.out planted.cpp "the main window" "model points"
wait $dialogJob || true
check dialog.out planted.cpp "a dialog library" "model"

# What a window does with the model: reads it, keeps its own path and folders, links handles
# into the points it shows and changes the rest through the edits.
cat >legitimate.cpp <<'LEGITIMATE'
#include "effects/effectlist.h"
#include "effects/undo_effects.h"
#include "project/edits/points.h"
#include "project/edits/sections.h"
#include "project/edits/settings.h"
#include "project/model.h"
#include "project/parameter.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/track.h"

#include <utility>

double Read(Param::Parameter& p, Section* s) {
    double sum = Project().volume + Project().aspectRatio + Project().channels;
    const ProjectSettings& settings = Project();
    sum += static_cast<double>(settings.imageDuration) + Model().trackHeight;
    for (Track* t : TrackList())
        for (Section* section : t->Sections())
            sum += static_cast<double>(section->Start() + section->TimelineLength());
    for (Section* selected : SelectionList())
        sum += selected == s ? 1 : 0;
    for (const Param::Value* v : p.ConstPointAddresses())
        sum += v->time;
    if (const Param::Value* v = std::as_const(p).FindPoint(0)) sum += v->value;
    sum += static_cast<double>(p.Points().size());
    for (const Param::Value& v : p.Points())
        sum += v.value;
    // The model's effects, read: names, settings and their points.
    if (auto* list = dynamic_cast<const Fx::EffectList*>(s->ConstEffects())) {
        for (const Fx::Effect* e : list->Effects()) {
            sum += static_cast<double>(e->Name().size()) + (e->Enabled ? 1 : 0);
            for (const Param::Parameter* setting : e->Parameters())
                sum += static_cast<double>(setting->Points().size()) + setting->GetNumber(0);
        }
        if (const Fx::Effect* first = list->At(0))
            sum += first->GetParameter(0) ? first->GetParameter(0)->GetNumber(0) : 0;
    }
    return sum;
}

// A working copy of a section's effects, changed freely, then handed to an edit; an effect made
// for a drop, added by the edit.
void EditCopy(Section* s, Fx::EffectList& clipboard) {
    auto* list = dynamic_cast<const Fx::EffectList*>(s->ConstEffects());
    if (!list) return;
    list->CopyEffectsTo(clipboard);
    if (Fx::Effect* copy = clipboard.At(0)) {
        copy->Enabled = false;
        copy->SetRange(0, 1);
    }
    std::unique_ptr<Fx::Effect> effect = list->CreateEffect(L"Echo", 0, 1);
    effect->AnchorStart = Fx::EdgeFromStart;
    Fx::AddEffect(*s, *list, std::move(effect));
}

// The main window's graph: handles linked into the points it shows, which change through the
// point edits.
void Drag(Param::Parameter& p, Section* s) {
    const Param::Value* first = p.ConstPointAddresses().front();
    Param::Point handle(first);
    Edits::DragPointTo(p, *handle.GetValue(), 1, 2, 0, 5, false, false);
    if (const Param::Value* added = Edits::AddPointAt(p, 3, 4))
        Edits::DeleteGraphPoint(s, p, added);
}

void Change() {
    Places().projectPath = L"/tmp/a.clipmere";
    Places().audioFolder = L"/tmp/";
    Edits::SetMasterVolume(0.5);
    Edits::ResetProjectValues();
}
LEGITIMATE
compile legitimate-shell.out legitimate.cpp "${shellFlags[@]}" &
shellJob=$!
compile legitimate-dialog.out legitimate.cpp "${dialogFlags[@]}" &
dialogJob=$!
for side in shell dialog; do
  if [ $side = shell ]; then job=$shellJob; else job=$dialogJob; fi
  if wait "$job"; then
    echo "ok: $side flags compile what a window does"
  else
    echo "FAILED: $side flags refuse what a window does"; head -20 legitimate-$side.out
    failures=$((failures + 1))
  fi
done
exit $failures
