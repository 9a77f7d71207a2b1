// The caption editor's text editing: keys and mouse of the text area mapped to the caption
// cursor, run formatting from the controls, the system clipboard and Undo.
#include "captions/textmeasurer.h"
#include "captions/ui/captionarea.h"
#include "captions/ui/captionform.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/desktop.h"
#include "platform/ui/msgbox.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>

namespace {

CapPoint ToPoint(QPointF p) {
    return {static_cast<float>(p.x()), static_cast<float>(p.y())};
}

} // namespace

// ---- After every command ----

void TCaptionForm::AfterCommand() {
    // Says whether the caret's run or block changed, so that plain typing within one run need not
    // refill the controls.
    const CaptionCursor::Changes changes = cursor_.TakeChanges();
    if (changes.run) FillFontControls();
    if (changes.division) FillBlockControls();
    UpdateMenuStates();
}

void TCaptionForm::AfterFormatting() {
    // Formatting can change the size of the text, so the layout is redone. The font controls are
    // refilled in every case, which is why the change flags are dropped unread.
    Relayout();
    cursor_.TakeChanges();
    FillFontControls();
    UpdateMenuStates();
}

// ---- Caret ----

void TCaptionForm::PlaceCaret(QPointF at, bool fallback) {
    cursor_.PlaceCaret(ToPoint(at), fallback);
    // The caret can be placed only when the cursor has both a run and a block.
    if (cursor_.CurrentSpan() && cursor_.CurrentDivision()) UpdateCaret();
    AfterCommand();
}

void TCaptionForm::SelectAll() {
    if (!cursor_.SelectAll()) return;
    Redraw();
    AfterCommand();
}

// ---- Keys ----

void TCaptionForm::EditKey(QKeyEvent* event) {
    if (!cursor_.CurrentSpan() || !cursor_.CurrentDivision()) {
        event->ignore();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const int key = event->key();
    // Leaves before BeginKey, so that pressing Shift or Ctrl alone does not disturb the cursor.
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Meta || key == Qt::Key_AltGr) {
        event->ignore();
        return;
    }
    if (ctrl && (key == Qt::Key_B || key == Qt::Key_I || key == Qt::Key_U)) {
        SetStyle(key == Qt::Key_B ? FontBold : key == Qt::Key_I ? FontItalic : FontUnderline);
        return;
    }
    // Ctrl+Z reaches Undo even when the menu item was disabled at its last refresh.
    if (ctrl && !shift && key == Qt::Key_Z) {
        Undo();
        return;
    }
    // From here a handled key runs up to EndKey below. The effect tells the end of the method what
    // to refresh; None means that the key has not been used and may still be text.
    cursor_.BeginKey(shift);
    KeyEffect what = KeyEffect::None;

    switch (key) {
    case Qt::Key_Backspace:
        what = cursor_.Key(CaptionKey::Backspace, shift, ctrl);
        break;
    case Qt::Key_Delete:
        // Shift+Delete cuts only when something is selected; otherwise it goes to the cursor as a
        // Delete with Shift held.
        if (shift && cursor_.HasSelection()) {
            Cut();
            what = KeyEffect::Command;
        } else {
            what = cursor_.Key(CaptionKey::Delete, shift, ctrl);
        }
        break;
    case Qt::Key_Left:
        what = cursor_.Key(CaptionKey::Left, shift, ctrl);
        break;
    case Qt::Key_Right:
        what = cursor_.Key(CaptionKey::Right, shift, ctrl);
        break;
    case Qt::Key_Up:
        what = cursor_.Key(CaptionKey::Up, shift, ctrl);
        break;
    case Qt::Key_Down:
        what = cursor_.Key(CaptionKey::Down, shift, ctrl);
        break;
    case Qt::Key_Home:
        what = cursor_.Key(CaptionKey::Home, shift, ctrl);
        break;
    case Qt::Key_End:
        what = cursor_.Key(CaptionKey::End, shift, ctrl);
        break;
    case Qt::Key_PageUp:
        what = cursor_.Key(CaptionKey::PageUp, shift, ctrl);
        break;
    case Qt::Key_PageDown:
        what = cursor_.Key(CaptionKey::PageDown, shift, ctrl);
        break;
    case Qt::Key_Insert:
        if (shift)
            Paste();
        else if (ctrl)
            Copy();
        // A plain Insert counts as handled too, though it does nothing.
        what = KeyEffect::Command;
        break;
    case Qt::Key_Menu:
        // The keyboard opens the menu at the caret: caption pixels are turned into widget pixels,
        // then into screen ones.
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

    if (what == KeyEffect::None) {
        const QString text = event->text();
        // Codes below 32 and 127 are control characters, such as the 27 of Esc, and are not typed.
        // Ctrl alone marks a shortcut, but Ctrl with Alt is let through, because AltGr can arrive
        // that way and types characters on many keyboards.
        if (!text.isEmpty() && text.at(0).unicode() >= 32 && text.at(0).unicode() != 127 &&
            !(ctrl && !(mods & Qt::AltModifier))) {
            EditText(text.toStdWString());
            return;
        }
        event->ignore(); // Esc, function keys and shortcuts go on to the dialog
        return;
    }
    event->accept();
    cursor_.EndKey(what, shift);
    // A movement changes only the caret or the selection, so the existing layout still holds.
    if (what == KeyEffect::Movement)
        Redraw();
    else
        Relayout();
    AfterCommand();
    ScrollIntoView();
    // Comes after scrolling, because the caret's rectangle is in text-area coordinates, which
    // shift with the scroll bars.
    UpdateCaret();
}

void TCaptionForm::EditText(const std::wstring& typed) {
    // When nothing was inserted the layout is left alone, but the controls and menu items are
    // still refreshed.
    if (!cursor_.InsertText(typed)) {
        AfterCommand();
        return;
    }
    Relayout();
    AfterCommand();
    ScrollIntoView();
    UpdateCaret();
}

void TCaptionForm::PopupEditMenu(QPoint globalPos) {
    // The block is set only while the menu is open: exec returns after the chosen command has run,
    // and the pointer is cleared then.
    menuDivision_ = cursor_.CurrentDivision();
    // Committed before the menu items are refreshed, so that Undo takes account of what was just
    // typed.
    CommitUndo();
    UpdateMenuStates();
    editMenu_->exec(globalPos);
    menuDivision_ = nullptr;
}

// ---- Mouse ----

void TCaptionForm::EditMouseDown(QMouseEvent* event) {
    CommitUndo();
    // local has the zoom removed but not the scrolling, like edgeRect_; p is in caption pixels. At
    // zoom 2 with the horizontal bar at 50, a press at x = 300 gives 150 and 200.
    const QPointF local = event->position() / zoom_;
    const QPointF p = ToCaption(event->position());
    if (event->button() == Qt::RightButton) {
        // The menu is aimed at the block under the pointer, while the caret and the selection stay
        // where they are.
        menuDivision_ = caption_.Root()->FindAt(ToPoint(p));
        CommitUndo();
        UpdateMenuStates();
        editMenu_->exec(event->globalPosition().toPoint());
        menuDivision_ = nullptr;
        return;
    }
    if (event->button() != Qt::LeftButton || mouseState_ != MouseState::Idle) return;
    downPoint_ = local;
    // The left and top limits allow for rounding from the division by zoom_; the right and bottom
    // ones are exclusive.
    if (edgeShown_ && local.x() >= edgeRect_.left() - 1e-3 && local.x() < edgeRect_.right() &&
        local.y() >= edgeRect_.top() - 1e-3 && local.y() < edgeRect_.bottom()) {
        // The caret is not moved, and no width changes until the pointer has moved far enough.
        mouseState_ = MouseState::EdgePressed;
        return;
    }
    cursor_.PressAt(ToPoint(p));
    if (cursor_.CurrentSpan() && cursor_.CurrentDivision()) UpdateCaret();
    mouseState_ = MouseState::Selecting;
    Redraw();
    AfterCommand();
}

void TCaptionForm::EditMouseMove(QMouseEvent* event) {
    const QPointF local = event->position() / zoom_;
    const QPointF p = ToCaption(event->position());
    if (mouseState_ == MouseState::Selecting) {
        cursor_.DragTo(ToPoint(p));
        if (cursor_.CurrentSpan() && cursor_.CurrentDivision()) UpdateCaret();
        Redraw();
        AfterCommand();
        return;
    }
    if (mouseState_ == MouseState::EdgePressed) {
        // Keeps an unsteady click from resizing the column. The 2 pixels are counted before zoom,
        // so at zoom 2 they are 4 on the widget; either direction counts.
        if (std::fabs(local.x() - downPoint_.x()) >= 2 ||
            std::fabs(local.y() - downPoint_.y()) >= 2)
            mouseState_ = MouseState::DraggingEdge;
        else
            return;
    }
    // The move that passes the threshold lands here too, so the edge follows at once.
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
    // Some touchpads report only pixels. A wheel notch towards the user is usually -120, which
    // takes the bar from 300 to 420; the bar keeps the value within its range.
    if (delta == 0) delta = event->pixelDelta().y();
    vBar_->setValue(vBar_->value() - delta);
    event->accept();
}

void TCaptionForm::EditMouseLeave() {
    HideEdge();
}

void TCaptionForm::EditEnter() {
    // Set before the blinker restarts, because the blinker stays stopped while the area has no
    // focus.
    caretShown_ = true;
    RestartBlinker();
    UpdateCaret();
}

void TCaptionForm::EditExit() {
    // Leaving the text area ends the typing step, so what is typed after coming back is undone
    // separately.
    CommitUndo();
    UpdateMenuStates();
    caretShown_ = false;
    caretBlinker_->stop();
    edit_->update();
}

// ---- Run formatting ----

void TCaptionForm::SetStyle(uint8_t style) {
    cursor_.ToggleStyle(style);
    AfterFormatting();
    // Returns the focus from the button to the text, so that typing can go on.
    edit_->setFocus(Qt::OtherFocusReason);
}

void TCaptionForm::SetColour() {
    if (updating_ || !cursor_.CurrentSpan()) return;
    // Every colour of the list counts, "Transparent" (0) included.
    cursor_.SetColour(colour_->Colour());
    AfterFormatting();
}

void TCaptionForm::SetFont() {
    // An index of -1 means that no font of the list is chosen, so there is no family to apply.
    if (updating_ || !cursor_.CurrentSpan() || fontList_->currentIndex() < 0) return;
    cursor_.SetFamily(fontList_->currentText().toStdWString());
    AfterFormatting();
}

void TCaptionForm::SetSize() {
    if (updating_ || !cursor_.CurrentSpan()) return;
    cursor_.SetSize(static_cast<float>(size_->value()));
    AfterFormatting();
}

// ---- Clipboard ----

void TCaptionForm::Copy() {
    // Other programs get the plain text; a paste here recognises it and takes the runs.
    SetClipboardText(cursor_.Copy());
    UpdateMenuStates();
}

void TCaptionForm::Cut() {
    // Copying comes first because it reads the selection that Delete removes.
    Copy();
    Delete();
}

void TCaptionForm::Delete() {
    if (!cursor_.HasSelection() || !cursor_.CurrentSpan()) return;
    cursor_.DeleteSelection();
    if (cursor_.CurrentSpan() && cursor_.CurrentDivision()) UpdateCaret();
    Relayout();
    AfterCommand();
}

void TCaptionForm::Paste() {
    if (!cursor_.CurrentSpan() || !cursor_.CurrentDivision()) return;
    // The cursor gets the clipboard's plain text and decides itself whether its own copied runs
    // stand behind it.
    if (!cursor_.Paste(GetClipboardText())) {
        AfterCommand();
        return;
    }
    Relayout();
    ScrollIntoView();
    UpdateCaret();
    AfterCommand();
}

// ---- Undo ----

void TCaptionForm::Undo() {
    // Refused while a button is held: a selection or edge drag is working on blocks that Undo may
    // change or remove.
    if (mouseState_ != MouseState::Idle) return;
    // Turns pending typing into a step, so that HasEditUndo counts it and it is the first to be
    // undone.
    CommitUndo();
    if (!HasEditUndo()) {
        UpdateMenuStates();
        return;
    }
    std::string error;
    const bool ok = cursor_.Undo(&error);
    // Runs even when the undo failed, so that the view matches whatever state the caption is left
    // in.
    Relayout();
    // Drops the pointer to the hovered column, which may no longer exist; the next mouse move
    // looks for the edge afresh.
    HideEdge();
    cursor_.TakeChanges();
    FillFontControls();
    FillBlockControls();
    ScrollIntoView();
    UpdateCaret();
    UpdateMenuStates();
    // Reported last, once the picture, controls and caret agree with the caption again.
    if (!ok)
        ShowError(L"The last change cannot be undone: " +
                  QString::fromStdString(error).toStdWString());
}
