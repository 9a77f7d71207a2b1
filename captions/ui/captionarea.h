#pragma once
// The caption editor's text area (object name "Edit"): the surface that shows the caption
// picture with the caret, the selection, the column-edge handle, the margins outline and the
// drop indicator, and that receives every key, input-method, mouse, wheel and drag event of
// the text area. It only forwards them to its TCaptionForm, which holds all editing state.
#include <QWidget>

class TCaptionForm;

class CaptionArea : public QWidget {
public:
    CaptionArea(TCaptionForm& form, QWidget* parent);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class CaptionAreaAccessible;
    friend class TCaptionForm;
    TCaptionForm& form_;
    // Set when the form's destructor starts: the area, deleted with the form's children later,
    // passes nothing to the form any more (a form deleted while shown takes the focus from the
    // area while it is being destroyed).
    bool detached_ = false;
};

// The drag data of the "Row" and "Column" tiles: this MIME type with the tile's name.
inline constexpr const char* CaptionBlockMime = "application/x-clipmere-caption-block";
