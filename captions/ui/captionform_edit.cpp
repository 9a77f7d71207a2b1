// The caption editor's text editing: caret placement, keys, mouse, the selection, run
// formatting, the clipboard and the grouping of undo records into steps.
#include "captions/textmeasurer.h"
#include "captions/ui/captionarea.h"
#include "captions/ui/captionform.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/desktop.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Whether the run still belongs to the caption's tree (records may hold detached runs).
bool IsLive(const Span* span, const Division* root) {
    if (!span || !span->division || span->division->IndexOfSpan(span) < 0) return false;
    const Division* d = span->division;
    while (d->parent) {
        if (d->parent->IndexOfChild(d) < 0) return false;
        d = d->parent;
    }
    return d == root;
}

bool AboutEqual(float a, float b) noexcept {
    float tolerance = std::max(std::fabs(a), std::fabs(b)) * 1.25e-6f;
    if (tolerance == 0.0f) tolerance = 6.25e-37f;
    return std::fabs(a - b) <= tolerance;
}

} // namespace

// ---- Undo grouping ----

void TCaptionForm::BeginUndoStep(int kind) {
    if (kind != pendingKind_) {
        if (pendingRecord_) {
            PushEditUndo(std::move(pendingRecord_), false);
            SetModified();
        }
        pendingRecord_.reset();
        pendingKind_ = kind;
    }
    if (pendingRecord_) return;
    switch (kind) {
    case 2:
    case 3:
        if (currentSpan_) pendingRecord_ = std::make_unique<EditUndoText>(currentSpan_, caret_);
        break;
    case 4:
        if (currentDivision_)
            pendingRecord_ = std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_,
                                                                          currentDivision_);
        break;
    case 5:
        if (currentSpan_)
            pendingRecord_ = std::make_unique<EditUndoSpanAttributes>(currentSpan_, caret_);
        break;
    case 6:
        pendingRecord_ =
            std::make_unique<EditUndoSelectionSpanAttributes>(currentSpan_, caret_, selection_);
        break;
    case 7: {
        Division* d = edgeDivision_ && mouseState_ == MouseState::DraggingEdge ? edgeDivision_
                                                                               : currentDivision_;
        if (d) pendingRecord_ = std::make_unique<EditUndoDivisionWidth>(d, currentSpan_, caret_);
        break;
    }
    default:
        break;
    }
}

void TCaptionForm::PushUndo(std::unique_ptr<EditUndo> record, bool chain) {
    BeginUndoStep(0);
    PushEditUndo(std::move(record), chain);
    SetModified();
}

// ---- Caret ----

void TCaptionForm::SetCurrent(Span* span, int caret) {
    const bool runChanged = span != currentSpan_;
    Division* division = span ? span->division : nullptr;
    const bool divisionChanged = division != currentDivision_;
    currentSpan_ = span;
    currentDivision_ = division;
    caret_ = span ? std::clamp(caret, 0, span->Length()) : 0;
    if (runChanged) FillFontControls();
    if (divisionChanged) FillBlockControls();
}

Division* TCaptionForm::FirstLeaf() const {
    Division* d = caption_.Root();
    while (!d->children.empty())
        d = d->children.front().get();
    if (d->spans.empty()) d = d->NextLeaf(true);
    return d;
}

Division* TCaptionForm::LastLeaf() const {
    Division* d = caption_.Root();
    while (!d->children.empty())
        d = d->children.back().get();
    if (d->spans.empty()) d = d->PreviousLeaf(true);
    return d;
}

void TCaptionForm::PlaceCaret(QPointF at, bool fallback) {
    CapPoint point{static_cast<float>(at.x()), static_cast<float>(at.y() + 0.1)};
    BeginUndoStep(0);
    Division* root = caption_.Root();
    if (!anchorDivision_ && selection_.empty()) {
        root->Normalize();
        caption_.Layout(*measurer_);
    }
    // Normalising may have taken the caret's run or block out of the tree.
    if (!IsLive(currentSpan_, root)) {
        currentSpan_ = nullptr;
        currentDivision_ = nullptr;
        fallback = true;
    }
    Division* division = root->FindAt(point);
    Span* run = division ? division->SpanAt(point) : nullptr;
    if (!run) division = nullptr;
    if (!division) {
        if (!fallback) return;
        Division* d = root;
        const bool upper = point.y < root->rect.top + root->rect.Height() * 0.5f;
        while (!d->children.empty())
            d = upper ? d->children.front().get() : d->children.back().get();
        run = d->spans.empty() ? nullptr : d->SpanAt(point);
        // A leaf without runs at either end: the nearest leaf that has some.
        if (!run) {
            Division* other = upper ? FirstLeaf() : LastLeaf();
            if (other && !other->spans.empty()) run = other->SpanAt(point);
        }
    }
    if (run) {
        SetCurrent(run, run->HitTest(*measurer_, point));
        UpdateCaret();
    } else {
        currentDivision_ = nullptr;
    }
}

void TCaptionForm::MoveLine(bool up) {
    if (!currentSpan_ || !currentDivision_) return;
    const CapRect& r = currentDivision_->rect;
    double y;
    if (up) {
        y = caretPoint_.y() - 1;
        if (y < r.top + currentDivision_->marginPixels.top) y = r.top - 1;
    } else {
        y = caretPoint_.y() + currentSpan_->LineHeightAt(caret_) + 1;
        if (y > r.bottom - currentDivision_->marginPixels.bottom) y = r.bottom + 1;
    }
    const CapRect& root = caption_.Root()->rect;
    const float x = static_cast<float>(caretPoint_.x()), fy = static_cast<float>(y);
    const bool inside = (x > root.left || AboutEqual(x, root.left)) &&
                        (fy > root.top || AboutEqual(fy, root.top)) && x < root.right &&
                        fy < root.bottom;
    if (inside) PlaceCaret(QPointF(caretPoint_.x(), y), true);
}

// ---- Selection ----

void TCaptionForm::BuildSelection(bool extend) {
    if (!selection_.empty() || extend) {
        for (Span* s : selection_)
            s->selStart = s->selEnd = 0;
        selection_.clear();
    }
    if (!extend) {
        ClearAnchor();
        return;
    }
    if (!anchorSpan_ || !currentSpan_) return;
    if (anchorSpan_ == currentSpan_) {
        selection_.push_back(currentSpan_);
        currentSpan_->selStart = std::min(anchorIndex_, caret_);
        currentSpan_->selEnd = std::max(anchorIndex_, caret_);
        return;
    }
    // Which endpoint comes first in document order.
    bool anchorFirst = false;
    for (Span* s = anchorSpan_->Next(); s; s = s->Next())
        if (s == currentSpan_) {
            anchorFirst = true;
            break;
        }
    Span* first = anchorFirst ? anchorSpan_ : currentSpan_;
    Span* last = anchorFirst ? currentSpan_ : anchorSpan_;
    for (Span* s = first; s; s = s->Next()) {
        selection_.push_back(s);
        s->selStart = 0;
        s->selEnd = s->Length();
        if (s == last) break;
    }
    if (!anchorFirst) {
        currentSpan_->selStart = caret_;
        anchorSpan_->selEnd = anchorIndex_;
    } else {
        currentSpan_->selEnd = caret_;
        anchorSpan_->selStart = anchorIndex_;
    }
}

void TCaptionForm::SelectAll() {
    Division* first = FirstLeaf();
    Division* last = LastLeaf();
    if (!first || !last) return;
    CommitUndo();
    anchorDivision_ = first;
    anchorSpan_ = first->spans.front().get();
    anchorIndex_ = 0;
    SetCurrent(last->spans.back().get(), last->spans.back()->Length());
    BuildSelection(true);
    Redraw();
    UpdateMenuStates();
}

// ---- Keys ----

void TCaptionForm::EditKey(QKeyEvent* event) {
    if (!currentSpan_ || !currentDivision_) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const int key = event->key();
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr) {
        event->ignore();
        return;
    }
    if (ctrl && (key == Qt::Key_B || key == Qt::Key_I || key == Qt::Key_U)) {
        SetStyle(key == Qt::Key_B ? FontBold : key == Qt::Key_I ? FontItalic : FontUnderline);
        return;
    }
    if (shift && !anchorDivision_) {
        anchorDivision_ = currentDivision_;
        anchorSpan_ = currentSpan_;
        anchorIndex_ = caret_;
    }
    const int len = currentSpan_->Length();
    enum { None, Movement, CharEdit, Command } what = None;

    switch (key) {
    case Qt::Key_Backspace:
        if (!selection_.empty()) {
            Delete();
            what = Command;
            break;
        }
        // Empty runs on the way back hold no character to remove: the one before them does.
        if (caret_ == 0) {
            Span* prev = currentSpan_->Previous();
            while (prev && prev->Length() == 0 && prev->Previous())
                prev = prev->Previous();
            if (prev) {
                SetCurrent(prev, prev->Length());
                BeginUndoStep(0);
            }
        }
        if (caret_ > 0) {
            BeginUndoStep(3);
            currentSpan_->text.erase(static_cast<size_t>(caret_) - 1, 1);
            --caret_;
            SetModified();
        }
        what = CharEdit;
        break;
    case Qt::Key_Delete:
        if (!selection_.empty()) {
            if (shift)
                Cut();
            else
                Delete();
            what = Command;
            break;
        }
        if (caret_ >= len) {
            Span* next = currentSpan_->Next();
            while (next && next->Length() == 0 && next->Next())
                next = next->Next();
            if (next) {
                SetCurrent(next, 0);
                BeginUndoStep(0);
            }
        }
        if (caret_ < currentSpan_->Length()) {
            BeginUndoStep(3);
            currentSpan_->text.erase(static_cast<size_t>(caret_), 1);
            SetModified();
        }
        what = CharEdit;
        break;
    case Qt::Key_Left:
        if (caret_ > 0) {
            --caret_;
        } else if (Span* prev = currentSpan_->Previous()) {
            const bool same = prev->division == currentDivision_;
            SetCurrent(prev, prev->Length() - (same ? 1 : 0));
        }
        what = Movement;
        break;
    case Qt::Key_Right:
        if (caret_ < len) {
            ++caret_;
        } else if (Span* next = currentSpan_->Next()) {
            const bool same = next->division == currentDivision_;
            SetCurrent(next, same && len > 0 ? 1 : 0);
        }
        what = Movement;
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        MoveLine(key == Qt::Key_Up);
        what = Movement;
        break;
    case Qt::Key_Home:
    case Qt::Key_End: {
        const bool home = key == Qt::Key_Home;
        if (ctrl) {
            Division* d = currentDivision_;
            if (home)
                SetCurrent(d->spans.front().get(), 0);
            else
                SetCurrent(d->spans.back().get(), d->spans.back()->Length());
        } else {
            const CapRect& r = currentDivision_->rect;
            PlaceCaret(QPointF(home ? r.left + 1 : r.right - 1, caretPoint_.y() + 1), false);
        }
        what = Movement;
        break;
    }
    case Qt::Key_PageUp:
        if (Division* d = currentDivision_->PreviousLeaf(true))
            SetCurrent(d->spans.back().get(), d->spans.back()->Length());
        what = Movement;
        break;
    case Qt::Key_PageDown:
        if (Division* d = currentDivision_->NextLeaf(true)) SetCurrent(d->spans.front().get(), 0);
        what = Movement;
        break;
    case Qt::Key_Insert:
        if (shift)
            Paste();
        else if (ctrl)
            Copy();
        what = Command;
        break;
    case Qt::Key_Menu:
        PopupEditMenu(edit_->mapToGlobal(ToWidget(caretPoint_).toPoint()));
        return;
    case Qt::Key_F10:
        if (shift) {
            PopupEditMenu(edit_->mapToGlobal(ToWidget(caretPoint_).toPoint()));
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        EditText(L"\n");
        return;
    case Qt::Key_Tab:
        // Tab moves the focus; Ctrl+Tab reaches the text area and types a blank.
        if (ctrl) {
            EditText(L" ");
            return;
        }
        break;
    default:
        break;
    }

    if (what == None) {
        const QString text = event->text();
        if (!text.isEmpty() && text.at(0).unicode() >= 32 && text.at(0).unicode() != 127 &&
            !(ctrl && !(mods & Qt::AltModifier))) {
            EditText(text.toStdWString());
            return;
        }
        event->ignore(); // Esc, function keys and shortcuts go on to the dialog
        return;
    }
    event->accept();
    if (what != CharEdit) CommitUndo();
    if (what == CharEdit) {
        ClearAnchor();
        Relayout();
    } else if (what == Movement) {
        BuildSelection(shift);
        Redraw();
    } else {
        Relayout();
    }
    UpdateMenuStates();
    ScrollIntoView();
    UpdateCaret();
}

void TCaptionForm::EditText(const std::wstring& typed) {
    if (!currentSpan_ || !currentDivision_ || typed.empty()) return;
    if (!selection_.empty()) Delete();
    if (!currentSpan_) return;
    BeginUndoStep(2);
    currentSpan_->text.insert(static_cast<size_t>(caret_), typed);
    caret_ += static_cast<int>(typed.size());
    SetModified();
    ClearAnchor();
    Relayout();
    UpdateMenuStates();
    ScrollIntoView();
    UpdateCaret();
}

void TCaptionForm::PopupEditMenu(QPoint globalPos) {
    menuDivision_ = currentDivision_;
    CommitUndo();
    UpdateMenuStates();
    editMenu_->exec(globalPos);
    menuDivision_ = nullptr;
}

// ---- Mouse ----

void TCaptionForm::EditMouseDown(QMouseEvent* event) {
    CommitUndo();
    const QPointF local = event->position() / zoom_;
    const QPointF p = ToCaption(event->position());
    if (event->button() == Qt::RightButton) {
        menuDivision_ =
            caption_.Root()->FindAt({static_cast<float>(p.x()), static_cast<float>(p.y())});
        CommitUndo();
        UpdateMenuStates();
        editMenu_->exec(event->globalPosition().toPoint());
        menuDivision_ = nullptr;
        return;
    }
    if (event->button() != Qt::LeftButton || mouseState_ != MouseState::Idle) return;
    downPoint_ = local;
    if (edgeShown_ && local.x() >= edgeRect_.left() - 1e-3 && local.x() < edgeRect_.right() &&
        local.y() >= edgeRect_.top() - 1e-3 && local.y() < edgeRect_.bottom()) {
        mouseState_ = MouseState::EdgePressed;
        return;
    }
    BuildSelection(false);
    PlaceCaret(p, true);
    mouseState_ = MouseState::Selecting;
    anchorDivision_ = currentDivision_;
    anchorSpan_ = currentSpan_;
    anchorIndex_ = caret_;
    Redraw();
    UpdateMenuStates();
}

void TCaptionForm::EditMouseMove(QMouseEvent* event) {
    const QPointF local = event->position() / zoom_;
    const QPointF p = ToCaption(event->position());
    if (mouseState_ == MouseState::Selecting) {
        PlaceCaret(p, false);
        BuildSelection(true);
        Redraw();
        UpdateMenuStates();
        return;
    }
    if (mouseState_ == MouseState::EdgePressed) {
        if (std::fabs(local.x() - downPoint_.x()) >= 2 ||
            std::fabs(local.y() - downPoint_.y()) >= 2)
            mouseState_ = MouseState::DraggingEdge;
        else
            return;
    }
    if (mouseState_ == MouseState::DraggingEdge) {
        DragEdge(p);
        return;
    }
    if (mouseState_ == MouseState::Idle) UpdateEdge(p);
}

void TCaptionForm::EditMouseUp(QMouseEvent*) {
    mouseState_ = MouseState::Idle;
}

void TCaptionForm::EditMouseWheel(QWheelEvent* event) {
    int delta = event->angleDelta().y();
    if (delta == 0) delta = event->pixelDelta().y();
    vBar_->setValue(vBar_->value() - delta);
    event->accept();
}

void TCaptionForm::EditMouseLeave() {
    HideEdge();
}

void TCaptionForm::EditEnter() {
    caretShown_ = true;
    caretBlinkOn_ = true;
    caretBlinker_->start();
    UpdateCaret();
}

void TCaptionForm::EditExit() {
    CommitUndo();
    caretShown_ = false;
    caretBlinker_->stop();
    edit_->update();
}

// ---- Run formatting ----

void TCaptionForm::SetStyle(uint8_t style) {
    ApplySpanAttributes(style, -1.0f, std::wstring(), 0);
    FillFontControls();
    edit_->setFocus(Qt::OtherFocusReason);
}

void TCaptionForm::SetColour() {
    if (updating_ || !currentSpan_) return;
    if (colour_->Colour() != currentSpan_->colour)
        ApplySpanAttributes(0, -1.0f, std::wstring(), colour_->Colour());
}

void TCaptionForm::SetFont() {
    if (updating_ || !currentSpan_ || fontList_->currentIndex() < 0) return;
    const std::wstring family = fontList_->currentText().toStdWString();
    if (family != currentSpan_->family) ApplySpanAttributes(0, -1.0f, family, 0);
}

void TCaptionForm::SetSize() {
    if (updating_ || !currentSpan_) return;
    const float size = static_cast<float>(size_->value());
    if (size != currentSpan_->size) ApplySpanAttributes(0, size, std::wstring(), 0);
}

void TCaptionForm::ApplySpanAttributes(uint8_t style, float size, const std::wstring& family,
                                       uint32_t colour) {
    if (!currentSpan_ || !currentDivision_) return;
    bool changed = false;
    auto change = [&](Span& s) {
        if (style != 0) {
            s.style ^= style;
            changed = true;
        }
        if (size > 0 && s.size != size) {
            s.size = size;
            changed = true;
        }
        if (!family.empty() && s.family != family) {
            s.family = family;
            changed = true;
        }
        if (colour != 0 && s.colour != colour) {
            s.colour = colour;
            changed = true;
        }
    };
    if (!selection_.empty()) {
        // The attributes record lists the runs as they are after the selection's ends were
        // split, and chains down to a plain record pushed before the splits: one Undo restores
        // the attributes, joins the split runs and puts the caret back. (A record made before
        // the splits would list the unsplit first run only and leave the rest changed.)
        if (pendingKind_ != 6) PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
        SplitSelectionEnds();
        const bool fresh = !pendingRecord_ || pendingKind_ != 6;
        BeginUndoStep(6);
        if (fresh && pendingRecord_) pendingRecord_->chained = true;
        for (Span* s : selection_)
            change(*s);
    } else {
        if (pendingKind_ != 5) PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
        if (!currentSpan_->text.empty()) {
            Span* second = currentDivision_->SplitSpan(currentSpan_, caret_, true);
            Span* empty = second;
            currentDivision_->SplitSpan(second, 0, true);
            currentSpan_ = empty;
            caret_ = 0;
        }
        BeginUndoStep(5);
        change(*currentSpan_);
    }
    if (changed) SetModified();
    Relayout();
}

void TCaptionForm::SplitSelectionEnds() {
    if (selection_.empty()) return;
    Span* first = selection_.front();
    if (first->selStart != 0) {
        const int at = first->selStart;
        const int end = first->selEnd;
        Span* second = first->division->SplitSpan(first, at, true);
        second->selStart = 0;
        second->selEnd = end - at;
        first->selStart = first->selEnd = 0;
        selection_.front() = second;
        if (currentSpan_ == first && caret_ >= at) {
            currentSpan_ = second;
            caret_ -= at;
        }
        if (anchorSpan_ == first && anchorIndex_ >= at) {
            anchorSpan_ = second;
            anchorIndex_ -= at;
        }
    }
    Span* last = selection_.back();
    if (last->selEnd != last->Length()) {
        const int at = last->selEnd;
        Span* rest = last->division->SplitSpan(last, at, true);
        rest->selStart = rest->selEnd = 0;
        if (currentSpan_ == last && caret_ > at) {
            currentSpan_ = rest;
            caret_ -= at;
        }
        if (anchorSpan_ == last && anchorIndex_ > at) {
            anchorSpan_ = rest;
            anchorIndex_ -= at;
        }
    }
}

// ---- Clipboard ----

void TCaptionForm::Copy() {
    spanClipboard_.clear();
    std::wstring plain;
    for (Span* s : selection_) {
        auto copy = s->Clone();
        const int from = std::clamp(s->selStart, 0, s->Length());
        const int to = std::clamp(s->selEnd, from, s->Length());
        copy->text = s->text.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
        copy->selStart = copy->selEnd = 0;
        if (!plain.empty() && copy->division != spanClipboard_.back()->division) plain += L'\n';
        plain += copy->text;
        spanClipboard_.push_back(std::move(copy));
    }
    // Other programs get the plain text; a paste here recognises it and takes the runs.
    copiedText_ = plain;
    SetClipboardText(plain);
    UpdateMenuStates();
}

void TCaptionForm::Cut() {
    Copy();
    Delete();
}

void TCaptionForm::Delete() {
    DeleteSelection();
}

void TCaptionForm::DeleteSelection() {
    if (selection_.empty() || !currentSpan_) return;
    PushUndo(std::make_unique<EditUndoSelection>(currentSpan_, caret_, selection_), false);
    SplitSelectionEnds();
    Span* first = selection_.front();
    Span* last = selection_.back();
    Span* before = first->Previous();
    if (before && before->division == first->division) {
        SetCurrent(before, before->Length());
    } else if (Span* after = last->Next()) {
        SetCurrent(after, 0);
    }
    for (Span* s : selection_) {
        Division* d = s->division;
        if (d->spans.size() == 1) {
            PushEditUndo(std::make_unique<EditUndoText>(s, 0), true);
            s->text.clear();
            s->selStart = s->selEnd = 0;
            SetCurrent(s, 0);
        } else {
            if (currentSpan_ == s) currentSpan_ = nullptr;
            auto record = std::make_unique<EditUndoDeleteSpan>(s);
            record->Take(d->UnlinkSpan(s));
            PushEditUndo(std::move(record), true);
        }
    }
    selection_.clear();
    ClearAnchor();
    if (!IsLive(currentSpan_, caption_.Root())) {
        Division* leaf = FirstLeaf();
        currentSpan_ = nullptr;
        if (leaf) SetCurrent(leaf->spans.front().get(), 0);
    }
    caption_.Layout(*measurer_);
    const CapPoint p = currentSpan_ ? currentSpan_->CaretPoint(*measurer_, caret_) : CapPoint{};
    caption_.Root()->Normalize();
    SetModified();
    PlaceCaret(QPointF(p.x, p.y), true);
    Relayout();
    UpdateMenuStates();
}

void TCaptionForm::Paste() {
    if (!currentSpan_ || !currentDivision_) return;
    std::wstring text = GetClipboardText();
    // Our own copy on the system clipboard means: paste the formatted runs.
    if (!spanClipboard_.empty() && text == copiedText_) text.clear();
    if (!text.empty()) {
        const bool hadSelection = !selection_.empty();
        if (hadSelection) DeleteSelection();
        if (!currentSpan_) return;
        std::wstring clean;
        clean.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const wchar_t c = text[i];
            if (c == L'\r') {
                clean += L'\n';
                if (i + 1 < text.size() && text[i + 1] == L'\n') ++i;
            } else if (c != L'\t') {
                clean += c;
            }
        }
        PushUndo(std::make_unique<EditUndoText>(currentSpan_, caret_), hadSelection);
        currentSpan_->text.insert(static_cast<size_t>(caret_), clean);
        caret_ += static_cast<int>(clean.size());
    } else if (!spanClipboard_.empty()) {
        if (!selection_.empty())
            DeleteSelection();
        else
            PushUndo(std::make_unique<EditUndoSelection>(currentSpan_, caret_, selection_), false);
        if (!currentSpan_ || !currentDivision_) return;
        if (caret_ > 0 && caret_ < currentSpan_->Length()) {
            Span* second = currentDivision_->SplitSpan(currentSpan_, caret_, true);
            SetCurrent(second, 0);
        }
        int index = currentDivision_->IndexOfSpan(currentSpan_) + (caret_ > 0 ? 1 : 0);
        Span* firstCopy = nullptr;
        Span* lastCopy = nullptr;
        for (const auto& s : spanClipboard_) {
            auto copy = s->Clone();
            copy->selStart = copy->selEnd = 0;
            lastCopy = currentDivision_->InsertSpan(std::move(copy), index++);
            if (!firstCopy) firstCopy = lastCopy;
        }
        PushEditUndo(std::make_unique<EditUndoPaste>(currentSpan_, firstCopy,
                                                     static_cast<int>(spanClipboard_.size())),
                     true);
        // The caret follows the pasted text.
        SetCurrent(lastCopy, lastCopy->Length());
    } else {
        return;
    }
    SetModified();
    Relayout();
    ScrollIntoView();
    UpdateCaret();
    UpdateMenuStates();
}

// ---- Undo ----

void TCaptionForm::Undo() {
    if (mouseState_ != MouseState::Idle) return;
    CommitUndo();
    if (!HasEditUndo()) return;
    // Records may take runs out of the tree: no stale pointers into them survive.
    for (Span* s : selection_)
        s->selStart = s->selEnd = 0;
    selection_.clear();
    ClearAnchor();
    Span* span = currentSpan_;
    int caret = caret_;
    UndoEditStep(span, caret);
    currentSpan_ = nullptr;
    currentDivision_ = nullptr;
    if (IsLive(span, caption_.Root())) {
        SetCurrent(span, caret);
    } else {
        Division* leaf = FirstLeaf();
        if (leaf) SetCurrent(leaf->spans.front().get(), 0);
    }
    // A restored selection shows again.
    anchorDivision_ = nullptr;
    Relayout();
    HideEdge();
    FillFontControls();
    FillBlockControls();
    ScrollIntoView();
    UpdateCaret();
    UpdateMenuStates();
}
