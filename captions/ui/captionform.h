#pragma once
// The caption editor: a modal dialog in which the user writes and formats a caption. The text
// area shows the caption at its real layout (the document's own painting) with a caret and a
// selection of the editor's own; around it sit the character formatting (font, size, colour,
// bold, italic, underline), the block commands (background, alignments, margins, column widths,
// new rows and columns dragged from the "Row" and "Column" tiles, ready-made layouts, deleting a
// block) and, below, the section settings (display time, resolution, title bar colour,
// scrolling). The editing itself (caret, selection, run splitting, formatting, block commands
// and undo grouping) is the caption cursor's (captions/captioncursor.h); the form maps keys,
// mouse and controls to it and shows the result. Every edit pushes records on the editor's own
// undo list (captions/editundo.h); the project sees the whole session as one step when the
// caller applies the result.
//
// The caller fills the settings, calls LoadCap for an existing caption, runs the dialog and
// reads GetCap and the settings after OK (captions/ui/captioneditor.h does all of that).
//
// Implementation: captionform.cpp (controls, display, settings), captionform_edit.cpp (keys,
// mouse, clipboard, formatting and undo commands), captionform_blocks.cpp (block commands, the
// column edge, drops). UI thread only; one editor is open at a time (the undo list is shared).
#include "captions/caption.h"
#include "captions/captioncursor.h"
#include "captions/editundo.h"
#include "platform/ui/baseform.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QMenu;
class QMimeData;
class QScrollBar;
class QSpinBox;
class QTimer;
class QToolButton;
class QFrame;
class ColourCombo;
class CaptionArea;
class QtTextMeasurer;

class TCaptionForm : public TBaseForm {
public:
    // A new caption of 960 x 540 with one empty block and run; display time 10 s.
    explicit TCaptionForm(QWidget* owner);
    ~TCaptionForm() override;

    // Edits a copy of `caption`; fills the resolution and scrolling controls; clears the undo
    // list and the modified flag.
    void LoadCap(const Cap& caption);
    // The edited caption (read after OK).
    [[nodiscard]] const Cap& GetCap() const noexcept { return caption_; }
    // The caption was edited since it was created or loaded (also when Undo has taken the
    // edits back since), or the resolution changed: closing without OK asks. The scrolling is
    // not counted: the caller compares it itself.
    [[nodiscard]] bool Modified() const;
    // Modified, and the caption differs from the one opened (a step that left it as opened,
    // such as an edit and its Undo, is none): what the section records as a change.
    [[nodiscard]] bool Changed() const;

    // The section settings below the text area.
    [[nodiscard]] double DisplayTime() const;
    void SetDisplayTime(double seconds);
    [[nodiscard]] uint32_t SectionColour() const;
    void SetSectionColour(uint32_t argb);

    // Closing: commits the pending undo step; any result but OK after an edit asks whether to
    // keep the changes (Yes keeps them, Cancel keeps the dialog open).
    void done(int result) override;

    // ---- Commands (the controls and the text area call these; tests may too) ----
    void SetStyle(uint8_t style); // toggles FontBold, FontItalic or FontUnderline
    void SetColour();
    void SetFont();
    void SetSize();
    void Undo();
    void Copy();
    void Cut();
    void Paste();
    void Delete();
    void SelectAll();
    void SetDivisionColour();
    void SetAlignment(int value);      // a CapTextAlign
    void VerticalAlignment(int value); // a CapVerticalAlign
    void MarginChange();
    void WidthChange();
    void DeleteDivision();
    void InsertLayout(std::unique_ptr<Division> block, Division* first);
    void LayoutClick(LayoutPreset preset);
    // Drops a new row (or column) at `point` in caption pixels, as dragging a tile there does.
    bool DropBlockAt(bool row, QPointF point);

    // ---- State (for tests) ----
    [[nodiscard]] Division* CurrentDivision() const noexcept { return cursor_.CurrentDivision(); }
    [[nodiscard]] Span* CurrentSpan() const noexcept { return cursor_.CurrentSpan(); }
    [[nodiscard]] int Caret() const noexcept { return cursor_.Caret(); }
    [[nodiscard]] const std::vector<Span*>& Selection() const noexcept {
        return cursor_.Selection();
    }
    [[nodiscard]] CaptionCursor& Cursor() noexcept { return cursor_; }
    [[nodiscard]] CaptionArea* Area() const noexcept { return edit_; }
    // Converts between the text area's widget pixels and caption pixels.
    [[nodiscard]] QPointF ToCaption(QPointF widgetPoint) const;
    [[nodiscard]] QPointF ToWidget(QPointF captionPoint) const;
    [[nodiscard]] double ZoomFactor() const noexcept { return zoom_; }
    [[nodiscard]] const QImage& Picture() const noexcept { return bitmap_; }
    // Paints the whole picture afresh, forgetting what the last painting drew.
    void RedrawAll();
    void SetMenuDivision(Division* d) noexcept { menuDivision_ = d; }
    // The margins outline shown after a margin change: its opacity `ms` after it appeared, and
    // now (0 once it has faded).
    [[nodiscard]] static double MarginsOpacityAt(qint64 ms) noexcept;
    [[nodiscard]] double MarginsOpacity() const noexcept { return marginsOpacity_; }
    // The caret's opacity `ms` after it last moved or the area took the focus (shown, then
    // fading out and back in, over and over), and now (0 while the area has no focus).
    [[nodiscard]] static double CaretOpacityAt(qint64 ms) noexcept;
    [[nodiscard]] double CaretOpacity() const noexcept { return caretShown_ ? caretOpacity_ : 0; }
    // Places the caret at a point in caption pixels (as a click does).
    void PlaceCaret(QPointF point, bool fallback);

private:
    friend class CaptionArea;
    friend class CaptionAreaAccessible;

    // captionform.cpp
    void BuildControls();
    void BuildLayoutsPopup();
    // A spin box of the editor (C number format, no tracking while typing), named as the kit does.
    QDoubleSpinBox* MakeSpin(const char* name, const QString& accessible, double lo, double hi,
                             double step, int decimals);
    void ZoomChange();
    void Relayout();
    void Redraw();
    void UpdateCaret();
    // Shows the caret fully and starts its blinking over (stopped while the area has no focus).
    void RestartBlinker();
    // Repaints the caret's part of the text area.
    void UpdateCaretArea();
    void ScrollIntoView();
    void FillFontControls();
    void FillBlockControls();
    void UpdateMenuStates();
    void ResolutionChange();
    void ScrollingChange();
    void ShowMargins(const Division& d);
    void PaintArea(class QPainter& painter);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // captionform_edit.cpp
    void EditKey(class QKeyEvent* event);
    void EditText(const std::wstring& text); // typed or composed text at the caret
    void EditMouseDown(class QMouseEvent* event);
    void EditMouseMove(class QMouseEvent* event);
    void EditMouseUp(class QMouseEvent* event);
    void EditMouseWheel(class QWheelEvent* event);
    void EditMouseLeave();
    void EditEnter();
    void EditExit();
    void PopupEditMenu(QPoint globalPos);
    // After a command: refills the font and block controls where the caret's run or block
    // changed, and refreshes the menu items (so that Ctrl+Z reaches every new step).
    void AfterCommand();
    void AfterFormatting();
    void CommitUndo() { cursor_.Commit(); }
    Division* FirstLeaf() const { return cursor_.FirstLeaf(); }

    // captionform_blocks.cpp
    void UpdateEdge(QPointF captionPoint);
    void HideEdge();
    void DragEdge(QPointF captionPoint);
    bool EditDragOver(const QMimeData* mime, QPointF captionPoint);
    void EditDragLeave();
    bool EditDragDrop(QPointF captionPoint);
    void ShowSplit(bool show);

    // ---- Controls (object names are these names without the trailing underscore) ----
    QGroupBox* editor_;
    QWidget* editLayout_;
    CaptionArea* edit_;
    QScrollBar* hBar_;
    QScrollBar* vBar_;
    QLabel* fontLabel_;
    QComboBox* fontList_;
    QDoubleSpinBox* size_;
    ColourCombo* colour_;
    QToolButton* bold_;
    QToolButton* italic_;
    QToolButton* underline_;
    QToolButton* left_;
    QToolButton* center_;
    QToolButton* right_;
    QWidget* formatting_;
    QToolButton* layouts_;
    QLabel* row_;
    QLabel* column_;
    QDoubleSpinBox* width_;
    QDoubleSpinBox* marginTop_;
    QDoubleSpinBox* marginLeft_;
    QDoubleSpinBox* marginRight_;
    QDoubleSpinBox* marginBottom_;
    ColourCombo* divisionColour_;
    QToolButton* alignTop_;
    QToolButton* alignMiddle_;
    QToolButton* alignBottom_;
    QComboBox* zoom_box_;
    QGroupBox* settings_;
    QDoubleSpinBox* displayTime_;
    QSpinBox* x_;
    QSpinBox* y_;
    ColourCombo* sectionColour_;
    QComboBox* scrolling_;
    QMenu* editMenu_;
    QAction* menuUndo_;
    QAction* menuCopy_;
    QAction* menuCut_;
    QAction* menuPaste_;
    QAction* menuDelete_;
    QAction* menuSelectAll_;
    QAction* menuAlignTop_;
    QAction* menuAlignMiddle_;
    QAction* menuAlignBottom_;
    QAction* menuDeleteDivision_;
    QLabel* rowColumnTip_;
    QFrame* layoutsPopup_;
    QTimer* caretBlinker_;
    QTimer* marginsFade_;

    // ---- Editor state ----
    Cap caption_;
    std::unique_ptr<QtTextMeasurer> measurer_;
    CaptionCursor cursor_;
    QImage bitmap_;
    // What the picture shows: the caption's description at the view it was painted for, so
    // that a redraw paints only the part that changed.
    std::vector<PaintItem> painted_;
    QRectF paintedView_; // scroll position and the caption area the picture covers
    double paintedZoom_ = 0;
    double zoom_ = 1.0;
    bool settingsModified_ = false; // resolution changed
    std::string openedText_;        // the caption's saved form as opened
    bool updating_ = false;
    // What the left button is doing in the editing view.
    enum class MouseState {
        Idle,
        Selecting,    // pressed on the text: moves extend the selection
        EdgePressed,  // pressed on a column edge handle, not moved 2 pixels yet
        DraggingEdge, // moving a column edge
    };
    MouseState mouseState_ = MouseState::Idle;
    Division* menuDivision_ = nullptr;
    QPointF downPoint_;
    QPointF caretPoint_;
    Division* edgeDivision_ = nullptr;
    QRectF edgeRect_; // text-area coordinates
    int edgeKind_ = 0;
    Division* dropTarget_ = nullptr;
    bool dropRow_ = false;
    QRectF splitRect_; // caption pixels

    // What the text area draws over the picture.
    bool caretShown_ = false;   // the area has the focus
    double caretOpacity_ = 1.0; // the blinker's phase
    QElapsedTimer caretClock_;  // since the blinker restarted
    QRectF caretRect_;          // text-area coordinates
    bool edgeShown_ = false;
    QRectF marginsRect_;         // text-area coordinates
    double marginsOpacity_ = 0;  // fades to 0
    QElapsedTimer marginsClock_; // since the outline appeared
    bool splitShown_ = false;
};
