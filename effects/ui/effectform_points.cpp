// The effect editor's tools that act on points in bulk (the point clipboard, the graph
// generator) and its presets panel.
#include "effects/ui/effectform.h"
#include "effects/ui/graphgeneratorform.h"
#include "effects/ui/presetnameform.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/paintbox.h"
#include "project/edits/points.h"
#include "project/section.h"
#include "project/ticks.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// Point clipboard
// ---------------------------------------------------------------------------------------------

void TEffectForm::PointCopyAll() {
    // Returning here leaves an earlier copy in the clipboard untouched, so it can still be pasted.
    if (!CurrentEffect || CurrentEffect->ParameterCount() == 0) return;
    PointClipboard.values.clear();
    // The effect's name is the key PointCopyExists compares later. Records follow in parameter
    // order with none left out, because PointPasteAll pairs record and parameter by index alone.
    PointClipboard.effectName = CurrentEffect->Name();
    const double t = EditingTime();
    for (const auto& p : CurrentEffect->Parameters()) {
        Param::Value record;
        // A point found at this time is copied whole, under the parameter's lock. Without one, a
        // record is built from the graph's value and text at that time, with the anchor and line
        // type now chosen in the form.
        if (const Param::Value* found = p->FindPoint(t)) {
            CSLock lock(p->Lock());
            record = *found;
        } else {
            record.time = t;
            record.value = p->ValueAt(t);
            record.text = p->TextAt(t);
            record.anchor = PointAnchor->currentIndex();
            record.curve = PointLine->isChecked() ? 0 : 1;
        }
        // This pointer links a point to its handle; PointCreateAll adds a handle only where it is
        // null. A clipboard record belongs to no handle, so the link copied from a live point is
        // cleared.
        record.point = nullptr;
        PointClipboard.values.push_back(std::move(record));
    }
    UpdateActions();
}

// Only names are compared, so points copied from one effect can be pasted into another effect of
// the same name.
bool TEffectForm::PointCopyExists() const {
    return CurrentEffect && !PointClipboard.effectName.empty() &&
           CurrentEffect->Name() == PointClipboard.effectName;
}

void TEffectForm::PointPasteAll() {
    if (!CurrentEffect || CurrentEffect->ParameterCount() == 0 || !PointCopyExists()) return;
    SelectPoint(nullptr);
    const double t = EditingTime();
    const size_t n = std::min(PointClipboard.values.size(), CurrentEffect->Parameters().size());
    for (size_t i = 0; i < n; ++i) {
        Param::Parameter& p = *CurrentEffect->Parameters()[i];
        // A skipped parameter still uses up its index, which keeps the later records paired with
        // their own parameters.
        if (!p.Varying()) continue;
        const Param::Value& record = PointClipboard.values[i];
        // The count tells a new point from one that was already there: going from 3 to 4 calls for
        // a handle, staying at 3 does not.
        const size_t before = p.Points().size();
        Param::Value* point = Edits::AddPointWith(p, t, record);
        if (point && &p == CurrentParameter && p.Points().size() > before)
            AddPointHandle(p, *point);
    }
    PointsChangedAt(t);
}

// Shared ending of paste and create. It refreshes the shown values and handles, then drops the
// preset name, since the points were edited after the preset was chosen.
void TEffectForm::PointsChangedAt(double t) {
    if (CurrentParameter)
        SetParameterValue(CurrentParameter->ValueAt(t), CurrentParameter, ValueShowOnly);
    RefreshVaryingValues();
    PlacePointHandles();
    Changed = true;
    SelectPresetName(L"");
}

void TEffectForm::PointCutAll() {
    if (!CurrentEffect) return;
    // The copy has to come first, while the points to be removed can still be read.
    PointCopyAll();
    PointDelete();
    const double t = Time->value();
    for (const auto& param : CurrentEffect->Parameters()) {
        Param::Parameter& p = *param;
        // A parameter with a single point keeps it, so this loop never empties a graph.
        if (p.Points().size() < 2) continue;
        Param::Value* found = p.FindPoint(t);
        if (!found) continue;
        // The handle is looked up through the point, so it goes while the point is still in the
        // list.
        if (&p == CurrentParameter) RemoveHandleOf(found);
        Edits::RemovePoint(p, found);
    }
    if (CurrentParameter)
        SetParameterValue(CurrentParameter->ValueAt(EditingTime()), CurrentParameter,
                          ValueShowOnly);
    RefreshVaryingValues();
    Changed = true;
    SelectPresetName(L"");
    UpdateActions();
    Repaint();
}

void TEffectForm::PointCreateAll() {
    if (!CurrentEffect) return;
    SelectPoint(nullptr);
    const double t = EditingTime();
    for (const auto& param : CurrentEffect->Parameters()) {
        Param::Parameter& p = *param;
        if (!p.Varying()) continue;
        // The new point takes the value the graph already has at this time.
        Param::Value* point = Edits::AddPointAt(p, t, p.ValueAt(t));
        if (point && &p == CurrentParameter && !point->point) AddPointHandle(p, *point);
    }
    PointsChangedAt(t);
}

// ---------------------------------------------------------------------------------------------
// Graph generator
// ---------------------------------------------------------------------------------------------

void TEffectForm::Function() {
    if (!CurrentEffect || !CurrentParameter) return;
    TGraphGeneratorForm form(this, *CurrentEffect, EditedSection);
    if (form.exec() != kResultOk) return;
    Param::Parameter& p = *CurrentParameter;
    const double from = form.From->value(), to = form.To->value();
    // Handles refer to points that the replacement below may remove, so they are taken down first
    // and rebuilt afterwards.
    HidePointHandles();
    // The point count divides the range into steps: 0 to 10 with 5 gives a step of 2 and points at
    // 0, 2, 4, 6, 8 and 10. The lower bound of 1 prevents division by zero.
    const double step = form.Spacing->isChecked()
                            ? form.Interval->value()
                            : (to - from) / std::max(1.0, form.Points->value());
    const double mn = p.GetNumber(Param::InfoMinimum), mx = p.GetNumber(Param::InfoMaximum);
    const int k1 = form.F1->currentIndex(), k2 = form.F2->currentIndex();
    const int op = form.Op->currentIndex();
    // The shapes run on their own clock. With a range starting at 10, a step of 0.5 and 0 here,
    // the third point lies at 11 but is computed for 1.
    double t = form.Time->value();
    double previous = 0;
    // Every point in from..to goes (a graph's last point stays) and the made ones come in, as
    // one change of the graph.
    std::vector<std::pair<double, double>> made;
    // At most 10000 points are made. A step of zero or less makes none, and the replacement then
    // runs with an empty list.
    for (int i = 0; i < 10000 && step > 0; ++i) {
        // Each time from its index, so that rounding does not accumulate.
        const double time = from + i * step;
        // The small tolerance keeps the final point when rounding puts it just past the end; the
        // min below then moves it back onto the end.
        if (time > to + step * 1e-9) break;
        const double ti = t + i * step;
        double y1 = 0, y2 = 0, y = previous;
        bool ok = TGraphGeneratorForm::Shape(k1, form.A1->value(), form.Freq1->value(), ti, y1);
        if (ok && op != 0)
            ok = TGraphGeneratorForm::Shape(k2, form.A2->value(), form.Freq2->value(), ti, y2);
        if (ok) y = op == 1 ? y1 + y2 : op == 2 ? y1 * y2 : y1;
        // This test must precede the clamp, which would let a NaN through. A failed shape also
        // repeats the previous value, which starts at 0 and stays within 0 to 1.
        if (!std::isfinite(y)) y = previous;
        y = std::clamp(y, 0.0, 1.0);
        previous = y;
        // The 0 to 1 result is scaled to the parameter's range: with limits -20 and 20, 0.25
        // becomes -10.
        made.emplace_back(std::min(time, to), mn + (mx - mn) * y);
    }
    Edits::ReplacePointsBetween(p, from, to, made);
    ShowPointHandles();
    Repaint();
    TimeBar->SetValue(static_cast<float>(to));
    Changed = true;
    SelectPresetName(L"");
}

// ---------------------------------------------------------------------------------------------
// Presets
// ---------------------------------------------------------------------------------------------

void TEffectForm::SelectPresetName(const std::wstring& name) {
    // The old flags are restored rather than the bit cleared, so a guard set by a caller survives.
    // While it is set, PresetChange returns before loading anything.
    const int saved = Guards;
    Guards |= GuardPreset;
    // Row 0 stands for no preset, which is why removal and loading ask for an index above 0.
    if (name.empty())
        PresetsList->setCurrentIndex(PresetsList->count() > 0 ? 0 : -1);
    else
        PresetsList->setCurrentIndex(PresetsList->findText(QString::fromStdWString(name)));
    Guards = saved;
    if (CurrentEffect) CurrentEffect->PresetName = name;
    ActionPresetRemove->setEnabled(CurrentEffect && PresetsList->currentIndex() > 0);
}

void TEffectForm::PresetChange() {
    // This comes before the guard test, so the action follows the list even during guarded
    // changes.
    ActionPresetRemove->setEnabled(CurrentEffect && PresetsList->currentIndex() > 0);
    if ((Guards & GuardPreset) || !CurrentEffect) return;
    const int index = PresetsList->currentIndex();
    if (index > 0) {
        const std::wstring name = PresetsList->currentText().toStdWString();
        CurrentEffect->LoadPreset(name, TicksToSeconds(EditedSection ? EditedSection->From() : 0),
                                  TicksToSeconds(EditedSection ? EditedSection->To() : 0));
        CurrentEffect->PresetName = name;
        Changed = true;
        EffectsBoxChange();
        Graph->update();
    } else {
        // Choosing row 0 only forgets the name; the effect's parameters stay as they are.
        CurrentEffect->PresetName.clear();
    }
}

void TEffectForm::PresetAdd() {
    if (!CurrentEffect) return;
    TPresetNameForm form(this);
    for (const std::wstring& n : CurrentEffect->PresetNames())
        form.Name->addItem(QString::fromStdWString(n));
    form.Name->setCurrentText(QString());
    const double from = TicksToSeconds(EditedSection ? EditedSection->From() : 0);
    const double to = TicksToSeconds(EditedSection ? EditedSection->To() : 0);
    for (;;) {
        if (form.exec() != kResultOk) return;
        const std::wstring name = form.Name->currentText().trimmed().toStdWString();
        if (name.empty()) return;
        const auto& names = CurrentEffect->PresetNames();
        const bool exists = std::find(names.begin(), names.end(), name) != names.end();
        if (exists) {
            const int answer = AskYesNoCancel(L"Overwrite preset \"" + name + L"\"?");
            // No asks for another name, while any answer other than Yes or No gives up without
            // saving.
            if (answer == MsgResult::No) continue;
            if (answer != MsgResult::Yes) return;
        } else {
            // Adding the first item to an empty combo box changes its current index, so signals
            // are held back. The item must be in the list before SelectPresetName looks it up by
            // text.
            const QSignalBlocker block(PresetsList);
            PresetsList->addItem(QString::fromStdWString(name));
        }
        CurrentEffect->SavePreset(name, from, to);
        SelectPresetName(name);
        return;
    }
}

void TEffectForm::PresetRemove() {
    const std::wstring name = PresetsList->currentText().toStdWString();
    if (!CurrentEffect || name.empty() || PresetsList->currentIndex() <= 0) return;
    const auto& names = CurrentEffect->PresetNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return;
    if (AskYesNoCancel(L"Remove preset \"" + name + L"\"?") != MsgResult::Yes) return;
    // The row is remembered now because the next call moves the selection to row 0.
    const int index = PresetsList->currentIndex();
    SelectPresetName(L"");
    {
        const QSignalBlocker block(PresetsList);
        PresetsList->removeItem(index);
    }
    CurrentEffect->DeletePreset(name);
    UpdateActions();
}

void TEffectForm::PointAllClick() {
    if (!CurrentEffect) return;
    const QString name = PresetsList->currentText();
    const int index = PresetsList->currentIndex();
    const bool ctrl = (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
    // A plain click leaves presets with this word in their name alone. With Ctrl held, any preset
    // name is accepted, but only the anchors change and nothing is saved.
    if (!ctrl && name.contains(QStringLiteral("Custom"))) return;
    const double from = TicksToSeconds(EditedSection ? EditedSection->From() : 0);
    const double to = TicksToSeconds(EditedSection ? EditedSection->To() : 0);
    if (!ctrl) {
        // The effect covers the whole section, its edges anchored to the section's ends; the
        // boxes' handlers store the anchors and the window as for a user's change.
        StartAnchor->setCurrentIndex(1);
        FinishAnchor->setCurrentIndex(2);
        Start->setValue(Start->minimum());
        Finish->setValue(Finish->maximum());
        CurrentEffect->SetRange(from, to);
    }
    const int anchor = PointAnchor->currentIndex();
    for (const auto& p : CurrentEffect->Parameters())
        Edits::SetAllAnchors(*p, anchor);
    PlacePointHandles();
    // Reselecting by name runs under the guard, so the stored preset is not loaded over the
    // anchors just set.
    SelectPresetName(name.toStdWString());
    if (ctrl) return;
    CurrentEffect->SavePreset(name.toStdWString(), from, to);
    // Repeated clicks walk down the list, one preset each: with 5 rows, a click at index 3 moves
    // on to 4, and the click at 4 reports the end.
    if (index == PresetsList->count() - 1)
        ShowInformation(L"Done");
    else
        PresetsList->setCurrentIndex(index + 1); // loads it, ready for the next click
}
