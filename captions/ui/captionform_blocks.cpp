// The caption editor's block commands: background, alignments, margins and column widths of
// a block, the column-edge drag, new rows and columns dropped from the "Row" and "Column"
// tiles, ready-made layouts and deleting a block.
#include "captions/ui/captionarea.h"
#include "captions/ui/captionform.h"
#include "platform/ui/colourcombo.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QMimeData>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

CapPoint ToPoint(QPointF p) {
    return {static_cast<float>(p.x()), static_cast<float>(p.y())};
}

// The divisions of the selected runs, each once (consecutive runs of one block count once).
std::vector<Division*> SelectedDivisions(const std::vector<Span*>& selection) {
    std::vector<Division*> result;
    for (Span* s : selection)
        if (result.empty() || result.back() != s->division) result.push_back(s->division);
    return result;
}

} // namespace

// ---- Block attributes ----

void TCaptionForm::SetDivisionColour() {
    if (updating_ || !currentDivision_) return;
    if (currentDivision_->background == divisionColour_->Colour()) return;
    PushUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, currentDivision_),
             false);
    currentDivision_->background = divisionColour_->Colour();
    Redraw();
    edit_->setFocus(Qt::OtherFocusReason);
    SetModified();
}

void TCaptionForm::SetAlignment(int value) {
    if (!currentDivision_) return;
    if (!selection_.empty()) {
        PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
        for (Division* d : SelectedDivisions(selection_)) {
            PushEditUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, d),
                         true);
            d->textAlign = value;
        }
    } else {
        PushUndo(
            std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, currentDivision_),
            false);
        currentDivision_->textAlign = value;
    }
    FillBlockControls();
    Relayout();
    edit_->setFocus(Qt::OtherFocusReason);
    SetModified();
}

void TCaptionForm::VerticalAlignment(int value) {
    Division* target = menuDivision_;
    if (!target && selection_.empty()) target = currentDivision_;
    if (target) {
        menuDivision_ = target;
        PushUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, target), false);
        target->verticalAlign = value;
    } else if (!selection_.empty()) {
        PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
        for (Division* d : SelectedDivisions(selection_)) {
            PushEditUndo(std::make_unique<EditUndoDivisionAttributes>(currentSpan_, caret_, d),
                         true);
            d->verticalAlign = value;
        }
    } else {
        return;
    }
    FillBlockControls();
    Relayout();
    edit_->setFocus(Qt::OtherFocusReason);
    SetModified();
}

void TCaptionForm::MarginChange() {
    if (updating_ || !currentDivision_) return;
    BeginUndoStep(4);
    currentDivision_->margins = CapRect{
        static_cast<float>(marginLeft_->value()), static_cast<float>(marginTop_->value()),
        static_cast<float>(marginRight_->value()), static_cast<float>(marginBottom_->value())};
    SetModified();
    Relayout();
    ShowMargins(*currentDivision_);
}

void TCaptionForm::WidthChange() {
    if (updating_ || !currentDivision_) return;
    BeginUndoStep(7);
    if (currentDivision_->SetWidth(static_cast<float>(width_->value()))) {
        updating_ = true;
        width_->setValue(currentDivision_->width);
        updating_ = false;
        Relayout();
        SetModified();
    }
}

// ---- Column edge ----

void TCaptionForm::HideEdge() {
    edgeDivision_ = nullptr;
    if (edgeShown_) {
        edgeShown_ = false;
        edit_->update();
    }
    edit_->setCursor(Qt::IBeamCursor);
}

void TCaptionForm::UpdateEdge(QPointF at) {
    const CapPoint p = ToPoint(at);
    Division* root = caption_.Root();
    Division* d = root->FindAt(p);
    Division* result = nullptr;
    if (d && d != root && d->rect.right - p.x >= 0 && d->rect.right - p.x <= 4) {
        const float right = d->rect.right;
        // The boundary between a column and the one to its right, found at the column level.
        while (d->parent) {
            Division* parent = d->parent;
            if (parent->kind == KindColumns &&
                parent->IndexOfChild(d) + 1 < static_cast<int>(parent->children.size()))
                break;
            d = parent;
        }
        if (d->parent && std::fabs(d->rect.right - right) < 0.01f) result = d;
    }
    if (result == edgeDivision_ && (result != nullptr) == edgeShown_) return;
    edgeDivision_ = result;
    edgeKind_ = 1;
    if (result) {
        const double h = hBar_->value(), v = vBar_->value();
        edgeRect_ = QRectF(QPointF(result->rect.right - 4 - h, result->rect.top - v),
                           QPointF(result->rect.right - h, result->rect.bottom - v));
        edgeShown_ = true;
        edit_->setCursor(Qt::SizeHorCursor);
    } else {
        edgeShown_ = false;
        edit_->setCursor(Qt::IBeamCursor);
    }
    edit_->update();
}

void TCaptionForm::DragEdge(QPointF at) {
    Division* d = edgeDivision_;
    if (!d || !d->parent) return;
    const float parentWidth = d->parent->rect.Width();
    if (!(parentWidth > 0)) return;
    const double localX = at.x() - hBar_->value();
    const float delta = static_cast<float>(edgeRect_.left() + 2 - localX);
    BeginUndoStep(7);
    if (d->SetWidth(d->width - delta / parentWidth)) {
        SetModified();
        Relayout();
    }
    // The handle follows the edge.
    edgeDivision_ = nullptr;
    UpdateEdge(QPointF(d->rect.right - 0.5, std::clamp(at.y(), static_cast<double>(d->rect.top),
                                                       static_cast<double>(d->rect.bottom) - 1)));
    if (!edgeDivision_) {
        edgeDivision_ = d;
    }
    if (d == currentDivision_) {
        updating_ = true;
        width_->setValue(d->width);
        updating_ = false;
    }
}

// ---- Row and column drops ----

void TCaptionForm::ShowSplit(bool show) {
    if (splitShown_ != show || show) {
        splitShown_ = show;
        edit_->update();
    }
}

bool TCaptionForm::EditDragOver(const QMimeData* mime, QPointF at) {
    const QByteArray tile = mime ? mime->data(QString::fromLatin1(CaptionBlockMime)) : QByteArray();
    if (tile != "Row" && tile != "Column") {
        EditDragLeave();
        return false;
    }
    dropRow_ = tile == "Row";
    const CapPoint p = ToPoint(at);
    Division* root = caption_.Root();
    Division* d = root->FindAt(p);
    if (!d) d = root->children.empty() ? nullptr : root->children.back().get();
    if (!d || !d->parent) {
        EditDragLeave();
        return false;
    }
    Division* parent = d->parent;
    dropTarget_ = d;
    CapRect split = d->rect;
    if (dropRow_) {
        const float m = d->rect.top + d->rect.Height() * 0.5f;
        if (parent->kind == KindColumns && p.y < m * 0.25f) {
            dropTarget_ = parent;
            split = parent->rect;
            split.bottom = m * 0.25f;
        } else if (parent->kind == KindColumns && p.y > m * 1.75f) {
            dropTarget_ = parent;
            split = parent->rect;
            split.top = m * 1.75f;
        } else if (p.y < m) {
            split.bottom = m;
        } else {
            split.top = m;
        }
    } else {
        const float m = d->rect.left + d->rect.Width() * 0.5f;
        if (parent->kind == KindRows && p.x < m * 0.25f) {
            dropTarget_ = parent;
            split = parent->rect;
            split.right = m * 0.25f;
        } else if (parent->kind == KindRows && p.x > m * 1.75f) {
            dropTarget_ = parent;
            split = parent->rect;
            split.left = m * 1.75f;
        } else if (p.x < m) {
            split.right = m;
        } else {
            split.left = m;
        }
    }
    splitRect_ =
        QRectF(QPointF(split.left, split.top), QPointF(split.right, split.bottom)).normalized();
    ShowSplit(true);
    return true;
}

void TCaptionForm::EditDragLeave() {
    dropTarget_ = nullptr;
    ShowSplit(false);
}

bool TCaptionForm::DropBlockAt(bool row, QPointF at) {
    QMimeData mime;
    mime.setData(QString::fromLatin1(CaptionBlockMime), row ? "Row" : "Column");
    if (!EditDragOver(&mime, at)) return false;
    return EditDragDrop(at);
}

bool TCaptionForm::EditDragDrop(QPointF at) {
    Division* t = dropTarget_;
    if (!t) {
        EditDragLeave();
        return false;
    }
    const CapPoint p = ToPoint(at);
    Division* parent = t->parent;
    PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
    try {
        const bool container = !parent || (dropRow_ && parent->kind == KindColumns) ||
                               (!dropRow_ && parent->kind == KindRows);
        if (container) {
            auto c = std::make_unique<Division>(&caption_, 1.0f);
            c->rect = t->rect;
            c->width = t->width;
            Division* made = c.get();
            std::unique_ptr<Division> owned;
            if (parent) {
                parent->InsertChild(std::move(c), t, true);
                owned = parent->UnlinkChild(t);
                PushEditUndo(std::make_unique<EditUndoDivisionDemote>(t), true);
            } else {
                owned = caption_.SwapRoot(std::move(c));
                PushEditUndo(std::make_unique<EditUndoDivisionDemoteRoot>(&caption_, t), true);
            }
            PushEditUndo(std::make_unique<EditUndoDivisionWidth>(t, currentSpan_, caret_), true);
            t->width = 1.0f;
            made->AddChild(std::move(owned));
            parent = made;
        }
        auto n = std::make_unique<Division>(&caption_, 1.0f);
        Division* added = n.get();
        if (dropRow_) {
            const bool before = p.y < t->rect.top + t->rect.Height() * 0.5f;
            parent->InsertChild(std::move(n), t, before);
        } else {
            PushEditUndo(std::make_unique<EditUndoDivisionWidth>(t, currentSpan_, caret_), true);
            n->width = t->width * 0.5f;
            t->width = t->width * 0.5f;
            const bool before = p.x < t->rect.left + t->rect.Width() * 0.5f;
            parent->InsertChild(std::move(n), t, before);
        }
        PushEditUndo(std::make_unique<EditUndoDivisionAdd>(added), true);
        Span* run = added->AddSpan(std::make_unique<Span>());
        for (Span* s : selection_)
            s->selStart = s->selEnd = 0;
        selection_.clear();
        ClearAnchor();
        SetCurrent(run, 0);
    } catch (const EText&) {
        // A structure the document refuses: the records pushed so far put it back.
        Span* span = currentSpan_;
        int caret = caret_;
        UndoEditStep(span, caret);
    }
    dropTarget_ = nullptr;
    ShowSplit(false);
    FillFontControls();
    FillBlockControls();
    Relayout();
    edit_->setFocus(Qt::OtherFocusReason);
    SetModified();
    return true;
}

// ---- Layouts ----

void TCaptionForm::LayoutClick(int preset) {
    auto block = std::make_unique<Division>(&caption_, 1.0f);
    auto title = std::make_unique<Division>(&caption_, 1.0f);
    title->textAlign = AlignCenter;
    title->margins.top = 0.02f;
    title->margins.bottom = 0.01f;
    title->AddSpan(std::make_unique<Span>());
    Division* first = block->AddChild(std::move(title));
    if (preset == 0) {
        auto body = std::make_unique<Division>(&caption_, 1.0f);
        body->textAlign = AlignCenter;
        body->verticalAlign = AlignTop;
        body->AddSpan(std::make_unique<Span>());
        block->AddChild(std::move(body));
    } else if (preset == 1 || preset == 2) {
        auto columns = std::make_unique<Division>(&caption_, 1.0f);
        const bool toCenter = preset == 1;
        for (int i = 0; i < 2; ++i) {
            auto c = std::make_unique<Division>(&caption_, 0.5f);
            c->verticalAlign = AlignTop;
            c->margins.left = i == 0 ? 0.015f : 0.02f;
            c->margins.right = i == 0 ? 0.02f : 0.015f;
            c->textAlign = (i == 0) == toCenter ? AlignRight : AlignLeft;
            c->AddSpan(std::make_unique<Span>());
            columns->AddChild(std::move(c));
        }
        block->AddChild(std::move(columns));
    } else {
        auto columns = std::make_unique<Division>(&caption_, 1.0f);
        for (int i = 0; i < 3; ++i) {
            auto c = std::make_unique<Division>(&caption_, 0.33333334f);
            c->margins.left = c->margins.right = 0.015f;
            c->textAlign = AlignCenter;
            c->verticalAlign = AlignTop;
            c->AddSpan(std::make_unique<Span>());
            columns->AddChild(std::move(c));
        }
        block->AddChild(std::move(columns));
    }
    InsertLayout(std::move(block), first);
}

void TCaptionForm::InsertLayout(std::unique_ptr<Division> block, Division* first) {
    BeginUndoStep(0);
    PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
    Division* root = caption_.Root();
    Division* b = block.get();
    // A root that is a column set, or that holds runs itself (a hand-edited file), gets a new
    // root container of rows: the old root first, the block after it.
    if (root->kind == KindColumns || !root->spans.empty()) {
        auto r = std::make_unique<Division>(&caption_, root->width);
        r->rect = root->rect;
        Division* made = r.get();
        std::unique_ptr<Division> old = caption_.SwapRoot(std::move(r));
        old->width = 1.0f;
        made->AddChild(std::move(old));
        made->AddChild(std::move(block));
        PushEditUndo(std::make_unique<EditUndoDivisionDemoteRoot>(&caption_, root), true);
    } else if (!currentDivision_ || currentDivision_ == root) {
        root->AddChild(std::move(block));
    } else {
        // The top-level block that holds the caret; the layout goes right after it.
        Division* a = currentDivision_;
        while (a->parent && a->parent != root)
            a = a->parent;
        root->InsertChild(std::move(block), a, false);
    }
    PushEditUndo(std::make_unique<EditUndoDivisionAdd>(b), true);
    SetModified();
    for (Span* s : selection_)
        s->selStart = s->selEnd = 0;
    selection_.clear();
    ClearAnchor();
    Span* title = first->spans.front().get();
    title->style |= FontBold;
    SetCurrent(title, 0);
    Relayout();
    FillFontControls();
    FillBlockControls();
    edit_->setFocus(Qt::OtherFocusReason);
    layoutsPopup_->hide();
    layouts_->setChecked(false);
    ScrollIntoView();
    UpdateCaret();
}

// ---- Deleting a block ----

void TCaptionForm::DeleteDivision() {
    Division* target = menuDivision_;
    if (!target) return;
    PushUndo(std::make_unique<EditUndo>(currentSpan_, caret_), false);
    Division* parent = target->parent;
    // The only top-level block cannot go (the empty step stays on the list).
    if (!parent || (parent == caption_.Root() && parent->children.size() <= 1)) return;
    menuDivision_ = nullptr;
    parent->RemoveChild(target);
    for (Span* s : selection_)
        s->selStart = s->selEnd = 0;
    selection_.clear();
    ClearAnchor();
    caption_.Root()->Normalize();
    Relayout();
    PlaceCaret(caretPoint_, true);
    FillFontControls();
    FillBlockControls();
    Redraw();
    SetModified();
}
