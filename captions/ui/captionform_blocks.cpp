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

} // namespace

// ---- Block attributes ----

void TCaptionForm::SetDivisionColour() {
    // updating_ is true while the form itself writes into its controls, so a value set by code is
    // not taken for an edit. A background colour moves nothing, so Redraw is enough here, where
    // the alignments below need Relayout.
    if (updating_ || !cursor_.CurrentDivision()) return;
    if (cursor_.SetDivisionColour(divisionColour_->Colour())) Redraw();
    edit_->setFocus(Qt::OtherFocusReason);
    UpdateMenuStates();
}

void TCaptionForm::SetAlignment(int value) {
    if (!cursor_.SetAlignment(value)) return;
    FillBlockControls();
    Relayout();
    edit_->setFocus(Qt::OtherFocusReason);
    UpdateMenuStates();
}

void TCaptionForm::VerticalAlignment(int value) {
    // Any one of the three gives the command a target: the context menu's block, a selection or
    // the caret's block.
    if (!menuDivision_ && !cursor_.HasSelection() && !cursor_.CurrentDivision()) return;
    // The context menu's block stays the menu's block.
    Division* target = cursor_.VerticalAlignment(value, menuDivision_);
    if (target) menuDivision_ = target;
    FillBlockControls();
    Relayout();
    edit_->setFocus(Qt::OtherFocusReason);
    UpdateMenuStates();
}

void TCaptionForm::MarginChange() {
    if (updating_ || !cursor_.CurrentDivision()) return;
    // All four margins go to the cursor together, whichever box changed, in the order left, top,
    // right, bottom.
    cursor_.SetMargins(CapRect{
        static_cast<float>(marginLeft_->value()), static_cast<float>(marginTop_->value()),
        static_cast<float>(marginRight_->value()), static_cast<float>(marginBottom_->value())});
    Relayout();
    // Comes after Relayout, so the outline is shown for a block already laid out with its new
    // margins.
    ShowMargins(*cursor_.CurrentDivision());
    UpdateMenuStates();
}

void TCaptionForm::WidthChange() {
    if (updating_ || !cursor_.CurrentDivision()) return;
    if (cursor_.SetWidth(static_cast<float>(width_->value()))) {
        // The box is written back so that it shows the width the block really holds. Without
        // updating_ the setValue would re-enter WidthChange.
        updating_ = true;
        width_->setValue(cursor_.CurrentDivision()->width);
        updating_ = false;
        Relayout();
    }
    UpdateMenuStates();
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

// Looks for a column edge under the pointer: finds the block at the point, climbs to the column
// that owns its right edge, and shows a handle there or hides the old one.
void TCaptionForm::UpdateEdge(QPointF at) {
    const CapPoint p = ToPoint(at);
    Division* root = caption_.Root();
    Division* d = root->FindAt(p);
    Division* result = nullptr;
    // Only the last 4 caption pixels inside the right edge count: with the edge at 200, x = 197
    // qualifies and x = 195 does not. The root has no neighbour to share an edge with.
    if (d && d != root && d->rect.right - p.x >= 0 && d->rect.right - p.x <= 4) {
        const float right = d->rect.right;
        // The boundary between a column and the one to its right, found at the column level.
        while (d->parent) {
            // Stops at the first level where the block is a column with another to its right. The
            // last column of a nested set climbs on, since its edge may belong to an outer column;
            // reaching the root means there is no such edge.
            Division* parent = d->parent;
            if (parent->kind == KindColumns &&
                parent->IndexOfChild(d) + 1 < static_cast<int>(parent->children.size()))
                break;
            d = parent;
        }
        // The climb may end at a column that reaches further right than the block under the
        // pointer. Its edge is then elsewhere, so no handle is offered.
        if (d->parent && std::fabs(d->rect.right - right) < 0.01f) result = d;
    }
    if (result == edgeDivision_ && (result != nullptr) == edgeShown_) return;
    edgeDivision_ = result;
    edgeKind_ = 1;
    if (result) {
        const double h = hBar_->value(), v = vBar_->value();
        // The handle is kept with the scroll position taken off but the zoom not applied: an edge
        // at 200 with the bar at 50 gives 146 to 150. Mouse positions must be divided by zoom_
        // before they are compared with it.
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
    // Widths are fractions of the parent's width, which is the divisor below. Written this way the
    // test also turns away NaN.
    if (!(parentWidth > 0)) return;
    const double localX = at.x() - hBar_->value();
    // Measured from the middle of the handle, positive when the pointer is to its left. With the
    // handle at 146 and the pointer at 160, delta is 148 - 160 = -12; in a parent 600 wide the
    // column grows by 0.02.
    const float delta = static_cast<float>(edgeRect_.left() + 2 - localX);
    if (cursor_.SetWidth(d->width - delta / parentWidth, d)) Relayout();
    // The handle follows the edge.
    edgeDivision_ = nullptr;
    // Probes half a pixel inside the new edge, at the pointer's height held within the column,
    // because the pointer itself may have left it.
    UpdateEdge(QPointF(d->rect.right - 0.5, std::clamp(at.y(), static_cast<double>(d->rect.top),
                                                       static_cast<double>(d->rect.bottom) - 1)));
    // If the probe finds no edge the column is kept, as the next move would otherwise return at
    // once and end the drag.
    if (!edgeDivision_) {
        edgeDivision_ = d;
    }
    // The dragged column or its neighbour may hold the caret: either way the box shows the
    // caret's division as it now is.
    if (const Division* current = cursor_.CurrentDivision()) {
        updating_ = true;
        width_->setValue(current->width);
        updating_ = false;
    }
    UpdateMenuStates();
}

// ---- Row and column drops ----

void TCaptionForm::ShowSplit(bool show) {
    // Repaints even when already shown, since splitRect_ moves with the pointer. Only hiding what
    // is hidden is skipped.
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
    // dropRow_ and dropTarget_ stay set for EditDragDrop, which does not search again; a drop
    // therefore needs an accepted drag-over before it.
    dropRow_ = tile == "Row";
    CapRect split;
    dropTarget_ = cursor_.DropTarget(dropRow_, ToPoint(at), &split);
    if (!dropTarget_) {
        EditDragLeave();
        return false;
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
    // Builds the same data a dragged tile carries, so both ways of dropping share one path.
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
    cursor_.Drop(dropRow_, t, ToPoint(at));
    dropTarget_ = nullptr;
    ShowSplit(false);
    // The change flags are taken unread, because both groups of controls are refilled anyway.
    cursor_.TakeChanges();
    FillFontControls();
    FillBlockControls();
    Relayout();
    edit_->setFocus(Qt::OtherFocusReason);
    UpdateMenuStates();
    return true;
}

// ---- Layouts ----

void TCaptionForm::LayoutClick(LayoutPreset preset) {
    Division* title = nullptr;
    // title points to a block inside the new layout. It stays valid when the unique_ptr is moved
    // on, since only the ownership changes hands.
    std::unique_ptr<Division> block = CaptionCursor::MakeLayout(caption_, preset, &title);
    InsertLayout(std::move(block), title);
}

void TCaptionForm::InsertLayout(std::unique_ptr<Division> block, Division* first) {
    cursor_.InsertLayout(std::move(block), first);
    Relayout();
    cursor_.TakeChanges();
    FillFontControls();
    FillBlockControls();
    edit_->setFocus(Qt::OtherFocusReason);
    layoutsPopup_->hide();
    layouts_->setChecked(false);
    ScrollIntoView();
    UpdateCaret();
    UpdateMenuStates();
}

// ---- Deleting a block ----

void TCaptionForm::DeleteDivision() {
    // Acts on the context menu's block, not the caret's, and does nothing when no such block is
    // set.
    Division* target = menuDivision_;
    if (!target) return;
    // Closes the pending step first, so that earlier typing and the deletion are undone
    // separately.
    CommitUndo();
    if (cursor_.DeleteDivision(target)) {
        // Forgets the deleted block before the refreshes below run.
        menuDivision_ = nullptr;
        Relayout();
        if (cursor_.CurrentSpan() && cursor_.CurrentDivision()) UpdateCaret();
        cursor_.TakeChanges();
        FillFontControls();
        FillBlockControls();
        Redraw();
    }
    UpdateMenuStates();
}
