// The caption editor's controls, display and settings; the text area widget.
#include "captions/ui/captionform.h"

#include "captions/captionxml.h"
#include "captions/textmeasurer.h"
#include "captions/ui/captionarea.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/desktop.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// In caption units, not screen pixels: painting scales it by the zoom, and UpdateCaret keeps this
// much room free at the right edge of the view.
constexpr float kCaretThickness = 3.0f;
constexpr int kFormattingWidth = 178;

// A formatting button of the editor: a pressed-or-not symbol button of 28 x 24 px, named and
// tipped with `accessible`. A click leaves the focus in the text area; Tab reaches it.
QToolButton* MakeFormatButton(QWidget* parent, const char* name, const QString& text,
                              const QString& accessible) {
    QToolButton* b = MakeToolButton(parent, name, text, accessible, ToolCheckable, 28);
    b->setFocusPolicy(Qt::TabFocus);
    b->setFixedHeight(24);
    return b;
}

// The installed families, each once: a family installed by several foundries ("Family
// [Foundry]") is listed by its name alone, and the generic names of the font configuration
// ("Sans Serif", "Serif", "Monospace"), which repeat an installed family under another name,
// are left out.
QStringList CaptionFontFamilies() {
    // Kept in lower case because the look-up below compares them with a lower-cased key.
    static const QStringList generic = {QStringLiteral("sans serif"), QStringLiteral("sans"),
                                        QStringLiteral("serif"),      QStringLiteral("monospace"),
                                        QStringLiteral("mono"),       QStringLiteral("system-ui")};
    QStringList result;
    QStringList seen;
    for (QString family : GetFontFamilies()) {
        // In "Sample [Maker]" the space before the bracket is at index 6, so the name is cut to
        // "Sample". An index of 0 is refused because it would leave an empty name.
        const qsizetype foundry = family.indexOf(QLatin1String(" ["));
        if (foundry > 0 && family.endsWith(QLatin1Char(']'))) family.truncate(foundry);
        // Duplicates are found without regard to case. The first spelling met is the one listed,
        // and the order of GetFontFamilies is kept.
        const QString key = family.toLower();
        if (generic.contains(key) || seen.contains(key)) continue;
        seen << key;
        result << family;
    }
    return result;
}

} // namespace

// ---- What a screen reader reads of the text area ----

// The text area as editable text: the caption's runs block by block (blocks separated by line
// feeds), the caret and the selection as offsets into that text.
class CaptionAreaAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    CaptionAreaAccessible(CaptionArea* area, TCaptionForm& form)
        : QAccessibleWidget(area, QAccessible::EditableText), area_(area), form_(form) {}

    // Qt finds the text methods of this class through this cast. Without it a screen reader would
    // get the plain widget interface and could read neither caret nor selection.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.focusable = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        // The value of the control is the whole caption text; name, description and the rest come
        // from the widget's own properties.
        if (t == QAccessible::Value) return Plain();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // Both results are already 0, so a form that is going away reports an empty selection
        // instead of being read.
        if (Gone()) return;
        const std::vector<Span*>& selection = form_.cursor_.Selection();
        if (index != 0 || selection.empty()) return;
        // The selection is a list of runs, each with its own selected range. The start of the
        // first and the end of the last bound the whole of it, and OffsetOf turns both into
        // offsets of the joined text.
        const Span* first = selection.front();
        const Span* last = selection.back();
        *start = OffsetOf(first, first->selStart);
        *end = OffsetOf(last, last->selEnd);
    }
    int selectionCount() const override { return !Gone() && form_.cursor_.HasSelection() ? 1 : 0; }
    // The caret and the selection are read-only through this interface: the setters here and
    // setCursorPosition do nothing.
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override {
        if (Gone()) return 0;
        return OffsetOf(form_.cursor_.CurrentSpan(), form_.cursor_.Caret());
    }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString all = Plain();
        // The start is clamped first and then serves as the lower limit of the end, so the length
        // is not negative. With 10 characters, a request for 8 to 3 becomes 8 to 8 and gives an
        // empty text.
        start = std::clamp(start, 0, static_cast<int>(all.size()));
        end = std::clamp(end, start, static_cast<int>(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(Plain().size()); }
    QRect characterRect(int) const override {
        if (Gone()) return {};
        // The caret's rectangle is in caption units relative to the scrolled view. Multiplying by
        // the zoom gives pixels of the text area, and adding the area's global corner gives screen
        // coordinates.
        const QRectF& r = form_.caretRect_;
        const double z = form_.zoom_;
        const QPoint origin = widget()->mapToGlobal(QPoint(0, 0));
        return QRectF(r.left() * z, r.top() * z, r.width() * z, r.height() * z)
            .toRect()
            .translated(origin);
    }
    int offsetAtPoint(const QPoint&) const override { return cursorPosition(); }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = offset;
        *end = offset;
        return QString();
    }

private:
    // The form is being destroyed (its text area is deleted with it): nothing is read of it.
    [[nodiscard]] bool Gone() const noexcept { return !widget() || area_->detached_; }
    // Calls `visit` for each run in document order, with a line feed between blocks.
    template <class F> void Walk(F&& visit) const {
        // The second argument given to `visit` is true for the first run of a block. The line feed
        // itself is left to the visitors, so Plain and OffsetOf must treat the flag alike, or
        // offsets would no longer match the text.
        if (Gone()) return;
        const Division* leaf = form_.FirstLeaf();
        bool first = true;
        while (leaf) {
            for (const auto& s : leaf->spans) {
                visit(s.get(), first);
                first = false;
            }
            // The next leaf's first run starts a block again. A leaf without runs calls no visitor
            // and so adds no line feed.
            first = true;
            leaf = leaf->NextLeaf(true);
        }
    }
    QString Plain() const {
        // The text is put together anew on each call, so it cannot lag behind an edit; the price
        // is a walk through the whole caption for each question about text or length.
        std::wstring text;
        bool started = false;
        Walk([&](const Span* s, bool blockStart) {
            if (blockStart && started) text += L'\n';
            started = true;
            text += s->text;
        });
        return QString::fromStdWString(text);
    }
    int OffsetOf(const Span* target, int index) const {
        // Counts as Plain writes. With the blocks "ab" and "cde", index 1 in the second gives 2
        // for "ab", 1 for the line feed and 1 within the run: offset 4.
        int offset = 0;
        bool started = false, found = false;
        Walk([&](const Span* s, bool blockStart) {
            // Walk has no early end, so once the target is found the remaining runs are passed
            // over here.
            if (found) return;
            if (blockStart && started) ++offset;
            started = true;
            if (s == target) {
                // The index may lie outside the run, for instance while an edit is under way; it
                // is held between the run's two ends.
                offset += std::clamp(index, 0, s->Length());
                found = true;
                return;
            }
            offset += s->Length();
        });
        // A null run, or one that is not in the caption, reads as the start of the text.
        return found ? offset : 0;
    }

    // A plain pointer, needed for the area's detached_ flag. Gone() asks widget() first, because
    // Qt clears that one when the widget is deleted while this one would dangle.
    CaptionArea* area_;
    TCaptionForm& form_;
};

namespace {

// The "Row" and "Column" tiles read as buttons (pressing one adds a block after the caret's,
// as Space on it does), the "Layouts" pop-up as a named group of its layout buttons.
constexpr const char* kTileProperty = "captionTile";
// Dynamic properties mark the widgets because the accessibility factory is asked about labels and
// frames of the whole program, and only the marked ones may get a special interface.
constexpr const char* kGroupProperty = "captionGroup";

class TileAccessible final : public QAccessibleWidget {
public:
    explicit TileAccessible(QWidget* tile) : QAccessibleWidget(tile, QAccessible::Button) {}
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    // The press is turned into a Space key. It passes through TCaptionForm::eventFilter, which is
    // installed on the tile and adds the block there, so keyboard and screen reader share one
    // path.
    void doAction(const QString& name) override {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // Queued: the screen reader's call returns before the block is added.
        QCoreApplication::postEvent(widget(),
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier));
    }
};

QAccessibleInterface* TileOrGroupAccessible(QObject* object) {
    auto* w = qobject_cast<QWidget*>(object);
    if (!w) return nullptr;
    if (w->property(kTileProperty).toBool()) return new TileAccessible(w);
    if (w->property(kGroupProperty).toBool())
        return new QAccessibleWidget(w, QAccessible::Grouping);
    // Null tells Qt that this factory has no answer, and Qt then goes on to its other sources for
    // the widget.
    return nullptr;
}

// The caption as the project file stores it, to tell an edited caption from the one opened.
std::string SavedForm(const Cap& caption) {
    pugi::xml_document doc;
    WriteCaptionXml(doc.append_child("Caption"), caption);
    std::ostringstream out;
    // Written without indentation or an XML declaration. The result is compared with another text
    // made here and is not stored, so only its being the same for the same caption matters.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

} // namespace

// ---- CaptionArea ----

CaptionArea::CaptionArea(TCaptionForm& form, QWidget* parent) : QWidget(parent), form_(form) {
    // Before anything asks for the area's accessible interface (which is then kept).
    static const bool installed = [] {
        // Factories are registered for the whole process, so the static initialiser does it once,
        // when the first text area is built. The factory captures nothing, as Qt takes a plain
        // function pointer.
        QAccessible::installFactory(
            [](const QString& key, QObject* object) -> QAccessibleInterface* {
                // Qt asks with the class name of the object and then with the names of its base
                // classes. The tiles are labels and the "Layouts" pop-up is a frame, hence these
                // two names.
                if (key == QLatin1String("QLabel") || key == QLatin1String("QFrame"))
                    return TileOrGroupAccessible(object);
                if (key != QLatin1String("QWidget")) return nullptr;
                // CaptionArea has no Q_OBJECT macro, so Qt knows it by the name of its base,
                // QWidget. The dynamic_cast picks it out from other plain widgets; qobject_cast
                // could not tell them apart.
                auto* area = dynamic_cast<CaptionArea*>(object);
                return area ? new CaptionAreaAccessible(area, area->form_) : nullptr;
            });
        return true;
    }();
    (void)installed;
    NameControl(this, "Edit", QStringLiteral("Caption text"));
    setAccessibleDescription(QStringLiteral(
        "Type the caption here. Shift with the arrow keys selects; the context menu key opens "
        "the edit menu."));
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends the widget no input-method events, and composed text such as
    // Chinese or accented letters would not arrive.
    setAttribute(Qt::WA_InputMethodEnabled);
    // PaintArea covers the area with its picture or with black, so Qt need not clear the
    // background first, which saves work and avoids flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events are wanted with no button held as well; Qt otherwise sends them only during a
    // press.
    setMouseTracking(true);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);
    setMinimumSize(120, 80);
}

QVariant CaptionArea::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const QRectF& r = form_.caretRect_;
        const double z = form_.zoom_;
        // Input methods place their candidate window by this rectangle and expect pixels of the
        // widget, hence the scaling by the zoom.
        return QRectF(r.left() * z, r.top() * z, r.width() * z, r.height() * z).toRect();
    }
    case Qt::ImSurroundingText:
        // The surrounding text is the run that holds the caret, not the whole caption.
        // ImCursorPosition below answers with the caret's index in that same run; the two must
        // keep the same frame of reference.
        return form_.CurrentSpan() ? QString::fromStdWString(form_.CurrentSpan()->text) : QString();
    case Qt::ImCursorPosition:
        return form_.Caret();
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void CaptionArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    form_.PaintArea(painter);
}

void CaptionArea::keyPressEvent(QKeyEvent* event) {
    form_.EditKey(event);
}

void CaptionArea::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text enters the caption; the preedit stays with the input method.
    if (!event->commitString().isEmpty()) form_.EditText(event->commitString().toStdWString());
    // Accepted even when nothing was committed, so that a change of the preedit text is not passed
    // on to the parent widget.
    event->accept();
}

void CaptionArea::mousePressEvent(QMouseEvent* event) {
    // The focus comes first: if the area did not have it, focusInEvent runs EditEnter before the
    // press is handled.
    setFocus(Qt::MouseFocusReason);
    form_.EditMouseDown(event);
}

void CaptionArea::mouseMoveEvent(QMouseEvent* event) {
    form_.EditMouseMove(event);
}

void CaptionArea::mouseReleaseEvent(QMouseEvent* event) {
    form_.EditMouseUp(event);
}

void CaptionArea::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second press of a double click is a press like the first.
    form_.EditMouseDown(event);
}

void CaptionArea::wheelEvent(QWheelEvent* event) {
    form_.EditMouseWheel(event);
}

void CaptionArea::leaveEvent(QEvent*) {
    form_.EditMouseLeave();
}

void CaptionArea::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    form_.EditEnter();
}

void CaptionArea::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // A pop-up menu of the text area does not end the editing.
    if (event->reason() != Qt::PopupFocusReason) form_.EditExit();
}

// Qt reaches the area's handlers for painting, keys, mouse, focus and drags through
// QWidget::event, so one test here covers them. QObject::event dispatches none of these.
bool CaptionArea::event(QEvent* event) {
    // The form is being destroyed: no handler of the area reaches it.
    if (detached_) return QObject::event(event);
    return QWidget::event(event);
}

// The "Fit" zoom depends on the area's width, and the scroll ranges depend on its size at any
// zoom, so the zoom is worked out again, followed by layout and painting.
void CaptionArea::resizeEvent(QResizeEvent*) {
    form_.ZoomChange();
}

void CaptionArea::dragEnterEvent(QDragEnterEvent* event) {
    // Entering checks nothing but the kind of data. Whether a block can go to a particular place
    // is decided move by move in dragMoveEvent.
    if (event->mimeData()->hasFormat(QString::fromLatin1(CaptionBlockMime)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CaptionArea::dragMoveEvent(QDragMoveEvent* event) {
    // The form gets the position in caption coordinates, so scrolling and zoom are already taken
    // into account. A refused position rejects this move alone; the drag goes on and may be
    // accepted further along.
    if (form_.EditDragOver(event->mimeData(), form_.ToCaption(event->position()))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void CaptionArea::dragLeaveEvent(QDragLeaveEvent*) {
    form_.EditDragLeave();
}

void CaptionArea::dropEvent(QDropEvent* event) {
    // The target is worked out once more for the exact place of the drop, and EditDragDrop is not
    // tried when that place is refused.
    if (form_.EditDragOver(event->mimeData(), form_.ToCaption(event->position())) &&
        form_.EditDragDrop(form_.ToCaption(event->position()))) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        // A refused drop ends the drag as well, so the form is told to forget it, as when the drag
        // leaves the area.
        form_.EditDragLeave();
        event->ignore();
    }
}

void CaptionArea::contextMenuEvent(QContextMenuEvent* event) {
    // The right button and the menu key open the menu themselves.
    event->accept();
}

// ---- TCaptionForm: life ----

TCaptionForm::TCaptionForm(QWidget* owner)
    : TBaseForm(owner ? owner : MainWindow()), caption_(960, 540),
      measurer_(std::make_unique<QtTextMeasurer>()), cursor_(caption_, *measurer_) {
    setObjectName(QStringLiteral("CaptionForm"));
    setWindowTitle(QStringLiteral("Caption"));
    SetHelpKey(QStringLiteral("OptionsCaption.html"));
    // Comes before the calls below, since ZoomChange and the two fill methods read and set the
    // controls.
    BuildControls();

    // One block holding one empty run.
    Division* block = caption_.Root()->AddChild(std::make_unique<Division>(&caption_, 1.0f));
    // The cursor gets a run to stand in straight away; the fill methods and UpdateCaret return
    // early without one.
    cursor_.SetCurrent(block->AddSpan(std::make_unique<Span>()), 0);

    // The designed client size; the window never gets smaller.
    setMinimumSize(874, 586);
    resize(874, 586);

    edit_->setFocus();
    ZoomChange();
    FillFontControls();
    FillBlockControls();
    // What happened so far was setting up, not editing. The undo list, the modified flags and the
    // pending changes are emptied, and the saved form is taken last as the state that Changed()
    // compares with.
    ClearEditUndo();
    cursor_.MarkUnmodified();
    cursor_.TakeChanges();
    settingsModified_ = false;
    openedText_ = SavedForm(caption_);
}

TCaptionForm::~TCaptionForm() {
    DetachControls(this);
    // From here on CaptionArea::event no longer calls the form and the accessible interface
    // answers as for an empty text, although the area itself is deleted later.
    edit_->detached_ = true;
}

// Builds the widgets from top to bottom and connects the handlers of the editing controls near the
// end. The starting values are set before that, so they do not run handlers such as
// ResolutionChange on a half-built form.
void TCaptionForm::BuildControls() {
    auto* body = new QVBoxLayout(Body());
    body->setContentsMargins(6, 6, 6, 0);
    body->setSpacing(6);

    // ---- Group "Editor" ----
    editor_ = Named(new QGroupBox(QStringLiteral(" Caption text "), Body()), "Editor");
    body->addWidget(editor_, 1);
    auto* editorLayout = new QVBoxLayout(editor_);
    editorLayout->setSpacing(4);

    // The "Font" row.
    auto* fontRow = new QHBoxLayout;
    fontList_ = MakeComboBox(editor_, "FontList", CaptionFontFamilies(), QStringLiteral("Font"));
    fontList_->setMinimumWidth(200);
    fontList_->setMaxVisibleItems(20);
    fontLabel_ = MakeLabel(editor_, "FontLabel", QStringLiteral("Font:"), fontList_);
    size_ = MakeSpin("Size", QStringLiteral("Font size (fraction of the caption height)"), 0.001,
                     1.0, 0.01, 3);
    colour_ = Named(new ColourCombo(editor_), "Colour", QStringLiteral("Text colour"));
    // A list box reads its choice as its name: a hidden label tells a screen reader what it is.
    MakeLabel(editor_, nullptr, QStringLiteral("Text colour"), colour_)->hide();
    colour_->SetColour(0xFFFFFFFF);
    // Never narrower than its longest colour name ("Transparent").
    colour_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    bold_ = MakeFormatButton(editor_, "Bold", QStringLiteral("B"), QStringLiteral("Bold (Ctrl+B)"));
    italic_ =
        MakeFormatButton(editor_, "Italic", QStringLiteral("I"), QStringLiteral("Italic (Ctrl+I)"));
    underline_ = MakeFormatButton(editor_, "Underline", QStringLiteral("U"),
                                  QStringLiteral("Underline (Ctrl+U)"));
    {
        QFont f = bold_->font();
        f.setBold(true);
        bold_->setFont(f);
        f = italic_->font();
        f.setItalic(true);
        italic_->setFont(f);
        f = underline_->font();
        f.setUnderline(true);
        underline_->setFont(f);
    }
    left_ =
        MakeFormatButton(editor_, "Left", QStringLiteral("\u2261L"), QStringLiteral("Align left"));
    center_ =
        MakeFormatButton(editor_, "Center", QStringLiteral("\u2261C"), QStringLiteral("Center"));
    right_ = MakeFormatButton(editor_, "Right", QStringLiteral("\u2261R"),
                              QStringLiteral("Align right"));
    fontRow->addWidget(fontLabel_);
    fontRow->addWidget(fontList_);
    fontRow->addWidget(size_);
    fontRow->addWidget(colour_);
    fontRow->addSpacing(6);
    fontRow->addWidget(bold_);
    fontRow->addWidget(italic_);
    fontRow->addWidget(underline_);
    fontRow->addStretch(1);
    fontRow->addWidget(left_);
    fontRow->addWidget(center_);
    fontRow->addWidget(right_);
    // The three 28 px buttons take 84 px of the column's 178, and the remaining 94 px are left
    // empty, so the buttons begin roughly above the left edge of the "Formatting" column.
    fontRow->addSpacing(kFormattingWidth - 3 * 28);
    editorLayout->addLayout(fontRow);

    auto* middle = new QHBoxLayout;
    editorLayout->addLayout(middle, 1);

    // The text area with its scroll bars.
    editLayout_ = Named(new QWidget(editor_), "EditLayout");
    auto* grid = new QGridLayout(editLayout_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    edit_ = new CaptionArea(*this, editLayout_);
    vBar_ = Named(new QScrollBar(Qt::Vertical, editLayout_), "VBar",
                  QStringLiteral("Scroll the caption up and down"));
    hBar_ = Named(new QScrollBar(Qt::Horizontal, editLayout_), "HBar",
                  QStringLiteral("Scroll the caption left and right"));
    // The bars count caption units, not screen pixels: one step of 10 moves the picture by 20
    // pixels at 200% and by 5 at 50%.
    vBar_->setSingleStep(10);
    hBar_->setSingleStep(10);
    grid->addWidget(edit_, 0, 0);
    grid->addWidget(vBar_, 0, 1);
    grid->addWidget(hBar_, 1, 0);
    middle->addWidget(editLayout_, 1);
    // Scrolling changes what is in view but not the arrangement of the text, so a repaint is
    // enough and no new layout is made.
    connect(vBar_, &QScrollBar::valueChanged, this, [this] { Redraw(); });
    connect(hBar_, &QScrollBar::valueChanged, this, [this] { Redraw(); });

    // The "Formatting" column.
    formatting_ = Named(new QWidget(editor_), "Formatting");
    formatting_->setFixedWidth(kFormattingWidth);
    middle->addWidget(formatting_);
    auto* column = new QVBoxLayout(formatting_);
    column->setContentsMargins(4, 0, 0, 0);
    column->setSpacing(4);
    layouts_ = MakeToolButton(formatting_, "Layouts", QStringLiteral("Layouts \u25BE"),
                              QStringLiteral("Layouts"), ToolCheckable);
    layouts_->setAccessibleDescription(
        QStringLiteral("Insert a ready-made layout after the current block"));
    layouts_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(layouts_);
    // The pop-up below the button, at the right edge of the dialog, follows the button's state,
    // whether a click, Space or a screen reader's Toggle (which changes the state without a
    // click) changed it.
    connect(layouts_, &QToolButton::toggled, this, [this](bool on) {
        // Showing and hiding can lead back here. When the pop-up closes by itself, eventFilter
        // unchecks the button, and this runs with `on` false and the pop-up already invisible:
        // nothing is left to do, and the round ends.
        if (!on || layoutsPopup_->isVisible()) {
            if (!on && layoutsPopup_->isVisible()) layoutsPopup_->hide();
            return;
        }
        // Sized before it is placed, because its left edge is computed from its width: in a dialog
        // 874 px wide, a pop-up of 300 px starts at 574.
        layoutsPopup_->adjustSize();
        const QPoint below = layouts_->mapToGlobal(QPoint(0, layouts_->height()));
        const QPoint right = mapToGlobal(QPoint(width() - layoutsPopup_->width(), 0));
        layoutsPopup_->move(right.x(), below.y());
        layoutsPopup_->show();
        // The focus moves into the pop-up so that its layouts can be chosen from the keyboard.
        if (auto* first = layoutsPopup_->findChild<QToolButton*>()) first->setFocus();
    });

    auto* tiles = new QHBoxLayout;
    auto makeTile = [this](const char* name) {
        // Marked before anything asks a screen reader's view of it (which is then kept).
        auto* t = new QLabel(formatting_);
        t->setProperty(kTileProperty, true);
        t->setText(QString::fromLatin1(name));
        NameControl(t, name, QString::fromLatin1(name));
        t->setAlignment(Qt::AlignCenter);
        t->setFrameShape(QFrame::StyledPanel);
        t->setFrameShadow(QFrame::Raised);
        t->setMinimumHeight(30);
        t->setCursor(Qt::OpenHandCursor);
        t->setFocusPolicy(Qt::StrongFocus);
        t->setAccessibleDescription(
            QStringLiteral("Drag onto the text to add a %1; Space adds one after the caret's block")
                .arg(QString::fromLatin1(name).toLower()));
        t->setAutoFillBackground(true);
        // The tiles are plain labels without handlers of their own; eventFilter gives them the
        // callout, the drag and the Space key.
        t->installEventFilter(this);
        return t;
    };
    row_ = makeTile("Row");
    column_ = makeTile("Column");
    tiles->addWidget(row_);
    tiles->addWidget(column_);
    column->addLayout(tiles);

    auto* form = new QGridLayout;
    form->setHorizontalSpacing(4);
    form->setVerticalSpacing(3);
    width_ = MakeSpin("Width", QStringLiteral("Column width"), 0.0, 1.0, 0.01, 3);
    marginTop_ = MakeSpin("MarginTop", QStringLiteral("Top margin"), 0.0, 1.0, 0.005, 3);
    marginLeft_ = MakeSpin("MarginLeft", QStringLiteral("Left margin"), 0.0, 1.0, 0.005, 3);
    marginRight_ = MakeSpin("MarginRight", QStringLiteral("Right margin"), 0.0, 1.0, 0.005, 3);
    marginBottom_ = MakeSpin("MarginBottom", QStringLiteral("Bottom margin"), 0.0, 1.0, 0.005, 3);
    form->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Width:"), width_), 0, 0);
    form->addWidget(width_, 0, 1);
    auto* marginsLabel = MakeLabel(formatting_, nullptr, QStringLiteral("Margins"));
    form->addWidget(marginsLabel, 1, 0, 1, 2);
    form->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Top:"), marginTop_), 2, 0);
    form->addWidget(marginTop_, 2, 1);
    form->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Left:"), marginLeft_), 3, 0);
    form->addWidget(marginLeft_, 3, 1);
    form->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Right:"), marginRight_), 4, 0);
    form->addWidget(marginRight_, 4, 1);
    form->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Bottom:"), marginBottom_), 5,
                    0);
    form->addWidget(marginBottom_, 5, 1);
    divisionColour_ =
        Named(new ColourCombo(formatting_), "DivisionColour", QStringLiteral("Block background"));
    divisionColour_->SetColour(0xFF000000);
    form->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Background"), divisionColour_),
                    6, 0, 1, 2);
    form->addWidget(divisionColour_, 7, 0, 1, 2);
    column->addLayout(form);

    column->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Vertical align")));
    auto* valign = new QHBoxLayout;
    alignTop_ = MakeFormatButton(formatting_, "AlignTop", QStringLiteral("\u2912"),
                                 QStringLiteral("Vertical align top"));
    alignMiddle_ = MakeFormatButton(formatting_, "AlignMiddle", QStringLiteral("\u2195"),
                                    QStringLiteral("Vertical align middle"));
    alignBottom_ = MakeFormatButton(formatting_, "AlignBottom", QStringLiteral("\u2913"),
                                    QStringLiteral("Vertical align bottom"));
    valign->addWidget(alignTop_);
    valign->addWidget(alignMiddle_);
    valign->addWidget(alignBottom_);
    valign->addStretch(1);
    column->addLayout(valign);
    column->addStretch(1);
    // ZoomChange uses the index of the chosen item, not its text, so the order here must match its
    // table of factors, with "Fit" at 0.
    zoom_box_ = MakeComboBox(formatting_, "Zoom",
                             {QStringLiteral("Fit"), QStringLiteral("200%"), QStringLiteral("100%"),
                              QStringLiteral("50%"), QStringLiteral("25%")});
    zoom_box_->setCurrentIndex(0);
    auto* zoomRow = new QHBoxLayout;
    zoomRow->addWidget(MakeLabel(formatting_, nullptr, QStringLiteral("Zoom:"), zoom_box_));
    zoomRow->addWidget(zoom_box_, 1);
    column->addLayout(zoomRow);

    // ---- Group "Settings" ----
    settings_ = Named(new QGroupBox(QStringLiteral(" Caption settings "), Body()), "Settings");
    body->addWidget(settings_);
    auto* settingsRow = new QHBoxLayout(settings_);
    displayTime_ = MakeSpin("DisplayTime", {}, 0.1, 7200.0, 1.0, 3);
    // MakeSpin creates its boxes as children of the "Editor" group; this one belongs to the
    // "Settings" group.
    displayTime_->setParent(settings_);
    displayTime_->setValue(10.0);
    x_ = Named(new QSpinBox(settings_), "X", QStringLiteral("Resolution width"));
    // LoadCap clamps to the same limits, 30 to 10000, when it fills these boxes. Change them
    // together.
    x_->setRange(30, 10000);
    x_->setValue(960);
    y_ = Named(new QSpinBox(settings_), "Y", QStringLiteral("Resolution height"));
    y_->setRange(30, 10000);
    y_->setValue(540);
    // These two are not made by MakeSpin, so the filter that makes Enter return to the text area
    // is installed here.
    x_->installEventFilter(this);
    y_->installEventFilter(this);
    sectionColour_ = Named(new ColourCombo(settings_, false), "SectionColour");
    sectionColour_->SetColour(0xFFFFFF00);
    // The item's index is stored as the caption's Scroll value, 0 to 4, so reordering the items
    // would change the meaning of saved captions.
    scrolling_ =
        MakeComboBox(settings_, "Scrolling",
                     {QStringLiteral("None"), QStringLiteral("Left"), QStringLiteral("Right"),
                      QStringLiteral("Up"), QStringLiteral("Down")});
    settingsRow->addWidget(
        MakeLabel(settings_, nullptr, QStringLiteral("Display time (s):"), displayTime_));
    settingsRow->addWidget(displayTime_);
    settingsRow->addSpacing(12);
    settingsRow->addWidget(MakeLabel(settings_, nullptr, QStringLiteral("Resolution:"), x_));
    settingsRow->addWidget(x_);
    settingsRow->addWidget(MakeLabel(settings_, nullptr, QStringLiteral(" by "), y_));
    settingsRow->addWidget(y_);
    settingsRow->addSpacing(12);
    settingsRow->addWidget(
        MakeLabel(settings_, nullptr, QStringLiteral("Title bar colour:"), sectionColour_));
    settingsRow->addWidget(sectionColour_);
    settingsRow->addSpacing(12);
    settingsRow->addWidget(MakeLabel(settings_, nullptr, QStringLiteral("Scrolling:"), scrolling_));
    settingsRow->addWidget(scrolling_);
    settingsRow->addStretch(1);

    // ---- The text area's menu ----
    editMenu_ = Named(new QMenu(QStringLiteral("Edit"), this), "EditMenu",
                      QStringLiteral("Caption edit menu"));
    auto addItem = [this](const char* name, const QString& text, QKeySequence key) {
        QAction* a = Named(editMenu_->addAction(text), name);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            // The shortcut belongs to the text area alone, to which the action is added below.
            // Ctrl+C in a number box therefore still copies from that box.
            a->setShortcutContext(Qt::WidgetShortcut);
            edit_->addAction(a);
        }
        return a;
    };
    menuUndo_ = addItem("MenuUndo", QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
    editMenu_->addSeparator();
    menuCopy_ = addItem("MenuCopy", QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    menuCut_ = addItem("MenuCut", QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X));
    menuPaste_ = addItem("MenuPaste", QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    menuDelete_ = addItem("MenuDelete", QStringLiteral("Delete"), {});
    editMenu_->addSeparator();
    menuSelectAll_ =
        addItem("MenuSelectAll", QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A));
    editMenu_->addSeparator();
    menuAlignTop_ = addItem("MenuAlignTop", QStringLiteral("Top"), {});
    menuAlignMiddle_ = addItem("MenuAlignMiddle", QStringLiteral("Middle"), {});
    menuAlignBottom_ = addItem("MenuAlignBottom", QStringLiteral("Bottom"), {});
    auto* radio = new QActionGroup(editMenu_);
    for (QAction* a : {menuAlignTop_, menuAlignMiddle_, menuAlignBottom_}) {
        a->setCheckable(true);
        radio->addAction(a);
    }
    menuAlignMiddle_->setChecked(true);
    editMenu_->addSeparator();
    menuDeleteDivision_ = addItem("MenuDeleteDivision", QStringLiteral("Delete Column/Row"), {});
    connect(menuUndo_, &QAction::triggered, this, [this] { Undo(); });
    connect(menuCopy_, &QAction::triggered, this, [this] { Copy(); });
    connect(menuCut_, &QAction::triggered, this, [this] { Cut(); });
    connect(menuPaste_, &QAction::triggered, this, [this] { Paste(); });
    connect(menuDelete_, &QAction::triggered, this, [this] { Delete(); });
    connect(menuSelectAll_, &QAction::triggered, this, [this] { SelectAll(); });
    connect(menuAlignTop_, &QAction::triggered, this, [this] { VerticalAlignment(AlignTop); });
    connect(menuAlignMiddle_, &QAction::triggered, this,
            [this] { VerticalAlignment(AlignMiddle); });
    connect(menuAlignBottom_, &QAction::triggered, this,
            [this] { VerticalAlignment(AlignBottom); });
    connect(menuDeleteDivision_, &QAction::triggered, this, [this] { DeleteDivision(); });
    connect(editMenu_, &QMenu::aboutToShow, this, [this] {
        // At this signal the menu is not visible yet, so UpdateMenuStates leaves Paste enabled
        // without asking the clipboard; the next line asks it. Paste is enabled again on closing,
        // or its shortcut would stay dead.
        UpdateMenuStates();
        menuPaste_->setEnabled(cursor_.HasRunClipboard() || !GetClipboardText().empty());
    });
    connect(editMenu_, &QMenu::aboutToHide, this, [this] { menuPaste_->setEnabled(true); });

    // ---- Callout, pop-up, timers ----
    rowColumnTip_ = Named(new QLabel(QStringLiteral("Drag-and-drop to add a column or row"), this),
                          "RowColumnTip");
    rowColumnTip_->setStyleSheet(QStringLiteral(
        "QLabel { background: #FFFFE1; color: black; border: 1px solid #767676; padding: 4px; }"));
    // The callout lies over other controls. Letting the mouse through keeps it from taking their
    // clicks.
    rowColumnTip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    rowColumnTip_->hide();
    BuildLayoutsPopup();

    caretBlinker_ = Named(new QTimer(this), "CaretBlinker");
    caretBlinker_->setInterval(40);
    connect(caretBlinker_, &QTimer::timeout, this, [this] {
        // Follows the clock, as the margins outline does; only the caret is repainted.
        const double opacity = CaretOpacityAt(caretClock_.elapsed());
        // In the first 330 ms the function returns exactly 1.0, so these ticks repaint nothing. An
        // exact comparison is enough for that.
        if (opacity == caretOpacity_) return;
        caretOpacity_ = opacity;
        UpdateCaretArea();
    });
    marginsFade_ = Named(new QTimer(this), "MarginsAnimation");
    marginsFade_->setInterval(40);
    connect(marginsFade_, &QTimer::timeout, this, [this] {
        // Follows the clock, not the ticks: a busy machine shortens nothing and stretches nothing.
        marginsOpacity_ = MarginsOpacityAt(marginsClock_.elapsed());
        // The outline is gone 700 ms after ShowMargins. The repaint below still follows the last
        // tick and wipes what the tick before had left.
        if (marginsOpacity_ <= 0) marginsFade_->stop();
        edit_->update();
    });

    // ---- Handlers ----
    connect(fontList_, &QComboBox::currentIndexChanged, this, [this] { SetFont(); });
    connect(size_, &QDoubleSpinBox::valueChanged, this, [this] { SetSize(); });
    colour_->OnChosen([this](uint32_t) { SetColour(); });
    // The formatting buttons act on their state's change, however it came (a click, Space, a
    // screen reader's toggle); their state set to show the caret's text changes nothing.
    auto onToggle = [this](QToolButton* button, auto act) {
        connect(button, &QToolButton::toggled, this, [this, act](bool) {
            if (!updating_) act();
        });
    };
    onToggle(bold_, [this] { SetStyle(FontBold); });
    onToggle(italic_, [this] { SetStyle(FontItalic); });
    onToggle(underline_, [this] { SetStyle(FontUnderline); });
    // An alignment button let go of shows the alignment that holds again.
    onToggle(left_, [this] {
        // Pressing Left while Center holds leaves both buttons down for a moment.
        // FillBlockControls then releases Center, under updating_, so the release does not count
        // as a command. The other alignment buttons work the same way.
        SetAlignment(AlignLeft);
        FillBlockControls();
    });
    onToggle(center_, [this] {
        SetAlignment(AlignCenter);
        FillBlockControls();
    });
    onToggle(right_, [this] {
        SetAlignment(AlignRight);
        FillBlockControls();
    });
    onToggle(alignTop_, [this] {
        VerticalAlignment(AlignTop);
        FillBlockControls();
    });
    onToggle(alignMiddle_, [this] {
        VerticalAlignment(AlignMiddle);
        FillBlockControls();
    });
    onToggle(alignBottom_, [this] {
        VerticalAlignment(AlignBottom);
        FillBlockControls();
    });
    connect(width_, &QDoubleSpinBox::valueChanged, this, [this] { WidthChange(); });
    for (QDoubleSpinBox* m : {marginTop_, marginLeft_, marginRight_, marginBottom_})
        connect(m, &QDoubleSpinBox::valueChanged, this, [this] { MarginChange(); });
    divisionColour_->OnChosen([this](uint32_t) { SetDivisionColour(); });
    connect(zoom_box_, &QComboBox::currentIndexChanged, this, [this] { ZoomChange(); });
    connect(x_, &QSpinBox::valueChanged, this, [this] { ResolutionChange(); });
    connect(y_, &QSpinBox::valueChanged, this, [this] { ResolutionChange(); });
    connect(scrolling_, &QComboBox::currentIndexChanged, this, [this] { ScrollingChange(); });

    // Tab order: the text area first, then the controls in reading order.
    setTabOrder(edit_, fontList_);
    // Each call places its second widget right after its first, so the pairs must form one
    // unbroken chain. A new control goes in by splitting the pair around it into two.
    setTabOrder(fontList_, size_);
    setTabOrder(size_, colour_);
    setTabOrder(colour_, bold_);
    setTabOrder(bold_, italic_);
    setTabOrder(italic_, underline_);
    setTabOrder(underline_, left_);
    setTabOrder(left_, center_);
    setTabOrder(center_, right_);
    setTabOrder(right_, layouts_);
    setTabOrder(layouts_, row_);
    setTabOrder(row_, column_);
    setTabOrder(column_, width_);
    setTabOrder(width_, marginTop_);
    setTabOrder(marginTop_, marginLeft_);
    setTabOrder(marginLeft_, marginRight_);
    setTabOrder(marginRight_, marginBottom_);
    setTabOrder(marginBottom_, divisionColour_);
    setTabOrder(divisionColour_, alignTop_);
    setTabOrder(alignTop_, alignMiddle_);
    setTabOrder(alignMiddle_, alignBottom_);
    setTabOrder(alignBottom_, zoom_box_);
    setTabOrder(zoom_box_, displayTime_);
    setTabOrder(displayTime_, x_);
    setTabOrder(x_, y_);
    setTabOrder(y_, sectionColour_);
    setTabOrder(sectionColour_, scrolling_);
}

QDoubleSpinBox* TCaptionForm::MakeSpin(const char* name, const QString& accessible, double lo,
                                       double hi, double step, int decimals) {
    auto* s = Named(new QDoubleSpinBox(editor_), name, accessible);
    // The decimals must be set before the range: the box rounds its limits to its decimals, and
    // with Qt's default of two, a lower limit of 0.001 would become 0.
    s->setDecimals(decimals);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    // A typed number is reported when it is finished, not digit by digit. Otherwise typing 0.25
    // would first apply 0.2 to the caption.
    s->setKeyboardTracking(false);
    // Numbers are read and shown with a decimal point whatever the system's language.
    s->setLocale(QLocale::c());
    s->installEventFilter(this);
    return s;
}

// Draws a small preview of a layout preset: a title bar over one to three columns.
static QIcon LayoutIcon(int preset) {
    // The proportions are those of a 16 by 9 caption. The title bar leaves 28 px free on both
    // sides of its 40.
    QImage picture(96, 54, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(20, 20, 20));
    QPainter p(&picture);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(28, 5, 40, 6); // the centred title
    // Draws four lines of a column at `x`, `w` wide: `align` 0 is left, 1 is right and other
    // values centre. Every second line is three quarters as wide, since lines of equal length
    // would not show the alignment.
    auto lines = [&p](int x, int w, int align) {
        for (int i = 0; i < 4; ++i) {
            const int lw = (i % 2) ? w * 3 / 4 : w;
            // For lines(6, 38, 1) a short line is 28 wide and starts at 6 + 38 - 28 = 16, so it
            // ends at 44 like the full line.
            const int lx = align == 0 ? x : align == 1 ? x + w - lw : x + (w - lw) / 2;
            p.drawRect(lx, 17 + i * 8, lw, 4);
        }
    };
    p.setBrush(QColor(160, 160, 160));
    switch (preset) {
    case 0:
        lines(12, 72, 2);
        break;
    case 1:
        // The left column is aligned right and the right one left, so both face the middle; the
        // next case does the opposite.
        lines(6, 38, 1);
        lines(52, 38, 0);
        break;
    case 2:
        lines(6, 38, 0);
        lines(52, 38, 1);
        break;
    default:
        // Columns of 26 px at 4, 35 and 66 leave gaps of 5 px between them and 4 px at either end.
        lines(4, 26, 2);
        lines(35, 26, 2);
        lines(66, 26, 2);
        break;
    }
    return QIcon(QPixmap::fromImage(picture));
}

void TCaptionForm::BuildLayoutsPopup() {
    // As a Qt::Popup it closes by itself on a press outside or on Escape, without a click on the
    // "Layouts" button; eventFilter watches for that.
    layoutsPopup_ = new QFrame(this, Qt::Popup);
    // Set first, as with the tiles: the property must be there before an accessible interface is
    // made for the frame.
    layoutsPopup_->setProperty(kGroupProperty, true);
    NameControl(layoutsPopup_, "LayoutsPopup", QStringLiteral("Layouts"));
    layoutsPopup_->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(layoutsPopup_);
    struct Tile {
        const char* name;
        const char* text;
        // Chooses the picture in LayoutIcon and is cast to LayoutPreset on a click, so the numbers
        // must agree with both.
        int preset;
    };
    const Tile tiles[] = {{"LayoutOneColumnCentered", "1 Centered Column", 0},
                          {"LayoutTwoColumnCentered", "2 Columns To Center", 1},
                          {"LayoutTwoColumnFull", "2 Columns To Sides", 2},
                          {"LayoutThreeColumnCentered", "3 Centered Columns", 3}};
    int i = 0;
    for (const Tile& t : tiles) {
        auto* b = Named(new QToolButton(layoutsPopup_), t.name, QString::fromLatin1(t.text));
        b->setText(QString::fromLatin1(t.text));
        b->setIcon(LayoutIcon(t.preset));
        b->setIconSize(QSize(96, 54));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setAutoRaise(true);
        b->setFixedSize(140, 90);
        // Two buttons to a row: the fourth, with i at 3, goes to row 1, column 1.
        grid->addWidget(b, i / 2, i % 2);
        // Copied for the handler below, because `t` refers to an array that is gone by the time a
        // button is clicked.
        const int preset = t.preset;
        connect(b, &QToolButton::clicked, this,
                [this, preset] { LayoutClick(static_cast<LayoutPreset>(preset)); });
        ++i;
    }
    connect(layoutsPopup_, &QObject::destroyed, this, [] {});
    layoutsPopup_->installEventFilter(this);
    layoutsPopup_->hide();
}

// ---- Settings ----

double TCaptionForm::DisplayTime() const {
    return displayTime_->value();
}
void TCaptionForm::SetDisplayTime(double seconds) {
    // A section set longer (or shorter) on the timeline than the box's designed range opens
    // with its own length: clamped by the box, OK would cut the section to the box's limit.
    displayTime_->setRange(std::min(seconds, displayTime_->minimum()),
                           std::max(seconds, displayTime_->maximum()));
    // Set after the range has been widened, since the box clamps to the range in force. It also
    // rounds to its three decimals: 12.34567 s becomes 12.346.
    displayTime_->setValue(seconds);
}
uint32_t TCaptionForm::SectionColour() const {
    return sectionColour_->Colour();
}
void TCaptionForm::SetSectionColour(uint32_t argb) {
    sectionColour_->SetColour(argb);
}

void TCaptionForm::LoadCap(const Cap& caption) {
    // The cursor and the three block pointers refer to the old tree, so they are let go before
    // Assign replaces the contents.
    cursor_.Reset();
    menuDivision_ = nullptr;
    edgeDivision_ = nullptr;
    dropTarget_ = nullptr;
    caption_.Assign(caption);
    // The root is dereferenced without a test from here on, so a caption that has none is reset
    // first.
    if (!caption_.Root()) caption_.Reset();
    // A caption without any run (possible only in a hand-edited file) gets one, so that the
    // caret always has a place.
    Division* root = caption_.Root();
    // Following the first child down from the root leads to the first leaf in document order,
    // where the search for a run starts.
    Division* leaf = root;
    while (!leaf->children.empty())
        leaf = leaf->children.front().get();
    bool hasRun = !leaf->spans.empty() || leaf->NextLeaf(true) != nullptr;
    if (!hasRun) {
        // Runs belong in a block below the root, as in the constructor's set-up, so a root without
        // children gets a block first.
        if (leaf == root) leaf = root->AddChild(std::make_unique<Division>(&caption_, 1.0f));
        leaf->AddSpan(std::make_unique<Span>());
    }
    for (auto& s : root->spans)
        s->selStart = s->selEnd = 0;
    // Setting the boxes fires their signals. Without the flag, the new width would run
    // ResolutionChange while the height box still held the old caption's height, and that would be
    // written into caption_.
    updating_ = true;
    x_->setValue(std::clamp(caption_.Width, 30, 10000));
    y_->setValue(std::clamp(caption_.Height, 30, 10000));
    scrolling_->setCurrentIndex(std::clamp(caption_.Scroll, 0, 4));
    updating_ = false;
    // Follows the filling of the boxes, since the "Fit" zoom divides by the width shown in the
    // resolution box.
    ZoomChange();
    caption_.Layout(*measurer_);
    // Placing by a point needs the positions that the layout has just computed; a point near the
    // top left corner puts the caret near the start.
    PlaceCaret(QPointF(2, 2), true);
    Redraw();
    cursor_.TakeChanges();
    FillFontControls();
    FillBlockControls();
    // What the caret's placement normalised belongs to the caption as opened.
    ClearEditUndo();
    cursor_.MarkUnmodified();
    settingsModified_ = false;
    openedText_ = SavedForm(caption_);
    UpdateMenuStates();
}

bool TCaptionForm::Modified() const {
    return settingsModified_ || cursor_.Modified();
}

// The settings flag decides at once. For edits, the captions are written out and compared only if
// the cursor reports a modification, so a letter typed and taken out again counts as no change.
bool TCaptionForm::Changed() const {
    if (settingsModified_) return true;
    return cursor_.Modified() && SavedForm(caption_) != openedText_;
}

void TCaptionForm::ResolutionChange() {
    if (updating_) return;
    // Both values are taken from the boxes whichever of them changed. ZoomChange then lays out and
    // paints for the new size, and at "Fit" also changes the zoom.
    caption_.Width = x_->value();
    caption_.Height = y_->value();
    ZoomChange();
    settingsModified_ = true;
}

void TCaptionForm::ScrollingChange() {
    if (updating_) return;
    // Not a change of the caption: the section compares the scrolling itself.
    caption_.Scroll = scrolling_->currentIndex();
    Relayout();
}

void TCaptionForm::done(int result) {
    // A step of typing that is still open is closed before the question whether something changed
    // is asked.
    CommitUndo();
    if (result != kResultOk && Modified()) {
        // Yes turns the cancel into an OK, so the caller applies the caption. No goes on with the
        // result as given. Another answer returns before TBaseForm::done, and the editing
        // continues.
        const int answer = AskYesNoCancel(L"Caption has been changed.\nSave changes?");
        if (answer == MsgResult::Yes) {
            result = kResultOk;
        } else if (answer != MsgResult::No) {
            return; // the dialog stays open
        }
    }
    layoutsPopup_->hide();
    TBaseForm::done(result);
}

// ---- Display ----

QPointF TCaptionForm::ToCaption(QPointF widgetPoint) const {
    // Undoes the zoom first and then adds the scroll position, which is in caption units. At zoom
    // 2 and scrolled by 100, widget x 50 is caption x 125; ToWidget is the inverse and gives (125
    // - 100) * 2 = 50.
    return {widgetPoint.x() / zoom_ + hBar_->value(), widgetPoint.y() / zoom_ + vBar_->value()};
}

QPointF TCaptionForm::ToWidget(QPointF captionPoint) const {
    return {(captionPoint.x() - hBar_->value()) * zoom_,
            (captionPoint.y() - vBar_->value()) * zoom_};
}

void TCaptionForm::ZoomChange() {
    if (!edit_) return;
    const int item = zoom_box_->currentIndex();
    if (item <= 0) {
        // "Fit" fits the width alone: an area of 480 px with a resolution width of 960 gives 0.5.
        // Height that does not fit is reached with the vertical bar. The lower limits keep the
        // quotient positive while the area has no width yet.
        const double w = std::max(1, edit_->width());
        zoom_ = w / std::max(30, x_->value());
    } else {
        // Indexed by the item in the zoom box, so item 1 is 200%. Entry 0 stands for "Fit", which
        // the branch above has handled, and merely keeps the indexes in step.
        static constexpr double factors[] = {1.0, 2.0, 1.0, 0.5, 0.25};
        zoom_ = factors[std::clamp(item, 0, 4)];
    }
    // Other methods divide by the zoom, so it must stay clear of zero. Written as a negation, the
    // test would catch a NaN too.
    if (!(zoom_ > 0.01)) zoom_ = 0.01;
    Relayout();
}

void TCaptionForm::Relayout() {
    // A raw pointer into the tree, which the edit that led here may have changed. Whoever sets it
    // for the menu must do so after the last Relayout.
    menuDivision_ = nullptr;
    // The visible size in caption units, the unit of the layout and of the scroll bars.
    const int areaW = static_cast<int>(edit_->width() / zoom_);
    const int areaH = static_cast<int>(edit_->height() / zoom_);
    caption_.Layout(*measurer_);
    const CapRect& r = caption_.Root()->rect;
    {
        // A new range can move a bar's value and fire valueChanged. With the signals blocked, the
        // picture is painted once at the end, not in between with one bar still on its old range.
        const QSignalBlocker bv(vBar_), bh(hBar_);
        vBar_->setPageStep(std::max(1, areaH));
        // A root from 0 to 1500 in an area 540 high gives the range 0 to 960. If everything fits,
        // the maximum equals the minimum and the bar cannot move. Rounding down at the top and up
        // at the bottom keeps partial units reachable.
        vBar_->setRange(static_cast<int>(std::floor(r.top)),
                        std::max(static_cast<int>(std::floor(r.top)),
                                 static_cast<int>(std::ceil(r.bottom)) - areaH));
        hBar_->setPageStep(std::max(1, areaW));
        hBar_->setRange(static_cast<int>(std::floor(r.left)),
                        std::max(static_cast<int>(std::floor(r.left)),
                                 static_cast<int>(std::ceil(r.right)) - areaW));
    }
    Redraw();
}

void TCaptionForm::RedrawAll() {
    // Forgets what the last painting showed. The zoom is at least 0.01, so 0 matches none, and
    // Redraw paints the whole picture.
    painted_.clear();
    paintedZoom_ = 0;
    Redraw();
}

void TCaptionForm::Redraw() {
    // The picture is kept at the text area's own resolution and the caption is painted into it
    // scaled by the zoom, so text stays sharp and nothing is rescaled when the area repaints.
    // It grows with the area and never shrinks.
    const QSize need = edit_->size().expandedTo(QSize(1, 1));
    if (bitmap_.isNull() || need.width() > bitmap_.width() || need.height() > bitmap_.height()) {
        // Each side takes the larger of old and new: a picture of 800 by 300 that must show 600 by
        // 400 becomes 800 by 400.
        QImage grown =
            MakeCaptionCanvas(std::max(need.width(), bitmap_.isNull() ? 1 : bitmap_.width()),
                              std::max(need.height(), bitmap_.isNull() ? 1 : bitmap_.height()));
        // Opaque: the area copies it to the screen without blending.
        if (!grown.isNull()) bitmap_ = grown.convertToFormat(QImage::Format_RGB32);
        // The new picture holds nothing painted yet, so a comparison with the previous painting
        // would leave it blank.
        paintedZoom_ = 0;
    }
    if (!bitmap_.isNull()) {
        const float h = static_cast<float>(hBar_->value()), v = static_cast<float>(vBar_->value());
        // Covers the whole picture, which may be larger than the area. At zoom 2, scrolled to 100
        // and with a picture 800 px wide, it spans 100 to 500 in caption units.
        const CapRect view{h, v, h + static_cast<float>(bitmap_.width() / zoom_),
                           v + static_cast<float>(bitmap_.height() / zoom_)};
        const QRectF viewRect(view.left, view.top, view.Width(), view.Height());
        std::vector<PaintItem> now = caption_.Describe(view, true);
        // Unless the view moved, only what differs from the last painting is painted again:
        // typing changes a few lines of a long caption.
        CapRect clip = view;
        QRect pixels(QPoint(0, 0), bitmap_.size());
        bool paint = true;
        // The old picture can be reused only if it shows the same part at the same scale. The view
        // also reflects the picture's size, so growing it leads to a full painting.
        if (paintedZoom_ == zoom_ && paintedView_ == viewRect) {
            std::vector<PaintItem> before = std::move(painted_);
            // Returns false if both descriptions are alike, and then nothing is painted. Otherwise
            // `clip` comes back as the area that differs.
            paint = ChangedArea(before, now, clip);
            if (paint) {
                // Whole pixels around the changed area, and the caption area they cover.
                const QRectF area((clip.left - h) * zoom_, (clip.top - v) * zoom_,
                                  clip.Width() * zoom_, clip.Height() * zoom_);
                // The extra pixel on each side takes in antialiased edges. At zoom 0.5 and
                // unscrolled, a change from 101 to 203 covers 50.5 to 101.5, which becomes pixels
                // 50 to 101 and then 49 to 102.
                pixels = area.toAlignedRect().adjusted(-1, -1, 1, 1) & pixels;
                clip = {h + static_cast<float>(pixels.left() / zoom_),
                        v + static_cast<float>(pixels.top() / zoom_),
                        h + static_cast<float>((pixels.right() + 1) / zoom_),
                        v + static_cast<float>((pixels.bottom() + 1) / zoom_)};
                // A change outside the picture leaves no pixels to paint.
                paint = !pixels.isEmpty();
            }
        }
        if (paint) {
            QPainter painter(&bitmap_);
            // Items that reach beyond the changed area are drawn whole by their painter, and the
            // clip keeps them off the pixels that remain.
            painter.setClipRect(pixels);
            // The old content is wiped first. Antialiased letters painted over themselves would
            // become heavier with each repaint.
            painter.fillRect(pixels, QColor::fromRgba(0xFF000000));
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            // Scaling comes before the shift, so the shift is in caption units: a point p lands at
            // (p - scroll) * zoom, as in ToWidget.
            painter.scale(zoom_, zoom_);
            painter.translate(-h, -v);
            caption_.Paint(painter, *measurer_, clip, true);
        }
        // Recorded even when nothing was painted, since the old list was moved away above. List,
        // view and zoom must describe the same painting for the next comparison to hold.
        painted_ = std::move(now);
        paintedView_ = viewRect;
        paintedZoom_ = zoom_;
    }
    edit_->update();
    UpdateCaret();
}

void TCaptionForm::UpdateCaret() {
    Span* span = cursor_.CurrentSpan();
    if (!span || !cursor_.CurrentDivision()) return;
    const CapPoint p = span->CaretPoint(*measurer_, cursor_.Caret(), true);
    caretPoint_ = QPointF(p.x, p.y);
    const double areaW = edit_->width() / zoom_;
    double x = p.x - hBar_->value();
    // A caret behind the last letter of a full line would fall outside the view: with 960 units
    // visible, x is held at 957.
    x = std::min(x, areaW - kCaretThickness);
    const double y = p.y - vBar_->value();
    // Keeps the caret visible even in a run whose line height is still 0.
    const double height = std::max(2.0f, span->lineHeight);
    const QRectF old = caretRect_;
    caretRect_ = QRectF(x, y, kCaretThickness, height);
    // The blinker restarts so that a moving caret stays visible.
    RestartBlinker();
    edit_->update();
    // Each Redraw ends up here, so a screen reader and the input method are told only when the
    // rectangle has changed and the area has the focus. Otherwise plain repaints would be
    // announced as caret moves.
    if (old != caretRect_ && edit_->hasFocus()) {
        QAccessibleTextCursorEvent event(edit_, cursor_.Caret());
        QAccessible::updateAccessibility(&event);
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
}

// Scrolls no further than needed to show the caret. Setting a bar repaints through its
// valueChanged signal, so nothing is drawn here. The bars clamp to their ranges, so Relayout must
// have run since the last change of the text.
void TCaptionForm::ScrollIntoView() {
    Span* span = cursor_.CurrentSpan();
    if (!span) return;
    const int caret = cursor_.Caret();
    const CapPoint p = span->CaretPoint(*measurer_, caret);
    const double areaW = edit_->width() / zoom_, areaH = edit_->height() / zoom_;
    const double lx = p.x - hBar_->value(), ly = p.y - vBar_->value();
    // With 400 units visible and the caret at 500, the bar goes to 500 + 3 - 400 = 103, which puts
    // the caret's right side at the edge.
    if (lx + kCaretThickness > areaW)
        hBar_->setValue(static_cast<int>(std::ceil(p.x + kCaretThickness - areaW)));
    else if (lx < 0)
        hBar_->setValue(static_cast<int>(std::floor(p.x)));
    if (ly < 0)
        vBar_->setValue(static_cast<int>(std::floor(p.y)));
    else if (ly + span->LineHeightAt(caret) > areaH)
        vBar_->setValue(static_cast<int>(std::ceil(p.y + span->LineHeightAt(caret) - areaH)));
}

double TCaptionForm::CaretOpacityAt(qint64 ms) noexcept {
    // Fully visible for 0.33 s, then 0.33 s fading out and 0.33 s fading back in, repeated.
    constexpr qint64 hold = 330, fade = 330;
    // The hold comes once, after a restart; from then on the fading repeats every 660 ms. At 495
    // ms the result is 0.5, at 660 it is 0, at 825 it is 0.5 again and at 990 it is 1.
    if (ms <= hold) return 1.0;
    const qint64 t = (ms - hold) % (2 * fade);
    const double f = static_cast<double>(t) / fade;
    return t < fade ? 1.0 - f : f - 1.0;
}

void TCaptionForm::RestartBlinker() {
    // Set directly because the next tick is up to 40 ms away. Restarting the clock begins a new
    // hold of 330 ms, so the caret does not fade during steady typing.
    caretOpacity_ = 1.0;
    caretClock_.start();
    if (caretShown_)
        caretBlinker_->start();
    else
        caretBlinker_->stop();
}

void TCaptionForm::UpdateCaretArea() {
    // The caret is drawn at least 2 screen pixels wide; a pixel more on each side covers
    // antialiasing.
    const QRectF r = caretRect_;
    // At 25% the caret's 3 units are 0.75 px, so the minimum of 2 px applies here, as it does in
    // PaintArea.
    const double z = zoom_;
    edit_->update(QRectF(r.left() * z, r.top() * z, std::max(r.width() * z, 2.0), r.height() * z)
                      .toAlignedRect()
                      .adjusted(-1, -1, 1, 1));
}

double TCaptionForm::MarginsOpacityAt(qint64 ms) noexcept {
    // Fully visible for 0.2 s, then fades out over 0.5 s.
    constexpr double hold = 200, fade = 500;
    if (ms <= hold) return 1.0;
    // At 450 ms the result is 0.5 and from 700 ms on it is 0. The lower limit matters when a late
    // tick comes long after the end.
    return std::max(0.0, 1.0 - (static_cast<double>(ms) - hold) / fade);
}

void TCaptionForm::ShowMargins(const Division& d) {
    // The scroll position is taken off once, here, so marginsRect_ is relative to the view.
    // PaintArea draws it as it is, whereas it shifts splitRect_ at each painting.
    const double h = hBar_->value(), v = vBar_->value();
    const CapRect& r = d.rect;
    QRectF box(QPointF(r.left - h, r.top - v), QPointF(r.right - h, r.bottom - v));
    // Put in order first, so that the margins are taken off inwards on all four sides.
    box = box.normalized();
    box.adjust(d.marginPixels.left, d.marginPixels.top, -d.marginPixels.right,
               -d.marginPixels.bottom);
    marginsRect_ = box;
    marginsOpacity_ = 1.0;
    marginsClock_.start();
    marginsFade_->start();
    edit_->update();
}

void TCaptionForm::PaintArea(QPainter& painter) {
    // Drawn before the painter is scaled, because the picture is already at screen resolution. If
    // no picture could be allocated, black takes its place, as the area promises Qt to paint all
    // of itself.
    if (!bitmap_.isNull())
        painter.drawImage(QPointF(0, 0), bitmap_);
    else
        painter.fillRect(edit_->rect(), Qt::black);
    // From here on, coordinates are caption units measured from the corner of the view. The marks
    // are painted over the picture in turn, and the caret last, so that none of them hides it.
    painter.scale(zoom_, zoom_);
    const QColor lime(0x32, 0xCD, 0x32);
    if (splitShown_) {
        QColor fill = lime;
        fill.setAlphaF(0.4f);
        const QPointF a =
            QPointF(splitRect_.left() - hBar_->value(), splitRect_.top() - vBar_->value());
        painter.fillRect(QRectF(a, splitRect_.size()), fill);
    }
    if (marginsOpacity_ > 0) {
        painter.save();
        painter.setOpacity(std::min(1.0, marginsOpacity_));
        // Divided by the zoom, the pen stays one screen pixel wide after scaling.
        painter.setPen(QPen(QColor(0, 255, 0), 1.0 / zoom_));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(marginsRect_);
        painter.restore();
    }
    if (edgeShown_) {
        painter.save();
        painter.setOpacity(0.75);
        const double cx = edgeRect_.center().x();
        // The bar is cut to the visible height so that the arrow stands in the middle of what can
        // be seen: an edge from -200 to 300 in a view 400 high gives 0 to 300 and the arrow at
        // 150.
        const double top = std::max(edgeRect_.top(), 0.0);
        const double bottom = std::min(edit_->height() / zoom_, edgeRect_.bottom());
        painter.fillRect(QRectF(cx - 2, top, 4, bottom - top), QColor(0, 255, 0));
        // A double arrow in the middle of the bar.
        const double my = (top + bottom) / 2, s = 8.0 / zoom_;
        // Two triangles pointing away from the bar. `s` is 8 screen pixels at any zoom, while the
        // bar's width of 4 units scales with the caption.
        QPainterPath arrow;
        arrow.moveTo(cx - 2 * s, my);
        arrow.lineTo(cx - s, my - s);
        arrow.lineTo(cx - s, my + s);
        arrow.closeSubpath();
        arrow.moveTo(cx + 2 * s, my);
        arrow.lineTo(cx + s, my - s);
        arrow.lineTo(cx + s, my + s);
        arrow.closeSubpath();
        painter.fillPath(arrow, QColor(0, 255, 0));
        painter.restore();
    }
    if (caretShown_ && caretOpacity_ > 0 && cursor_.CurrentSpan()) {
        // At least 2 screen pixels wide at any zoom.
        QRectF r = caretRect_;
        // At 25% the minimum of 2 px is 8 caption units, which wins over the usual 3; at 100% the
        // 3 units hold.
        r.setWidth(std::max(kCaretThickness * 1.0, 2.0 / zoom_));
        painter.save();
        painter.setOpacity(caretOpacity_);
        painter.fillRect(r, QColor::fromRgba(0xFFE0FFE0));
        painter.restore();
    }
}

void TCaptionForm::FillFontControls() {
    const Span* span = cursor_.CurrentSpan();
    if (!span) return;
    // Setting a control fires the same signals as the user does. Without the flag, moving the
    // caret from plain into bold text would press Bold and act as a command on the text.
    updating_ = true;
    bold_->setChecked(span->style & FontBold);
    italic_->setChecked(span->style & FontItalic);
    underline_->setChecked(span->style & FontUnderline);
    // A family that is not installed selects no item (its text renders in the font
    // configuration's substitute); the box still shows the run's family by name.
    const QString family = QString::fromStdWString(span->family);
    fontList_->setPlaceholderText(family);
    fontList_->setCurrentIndex(fontList_->findText(family));
    size_->setValue(span->size);
    colour_->SetColour(span->colour);
    // A plain flag, not a counter: it ends up false even if the caller had set it. LoadCap
    // therefore clears its own use of the flag before it calls the fill methods.
    updating_ = false;
}

void TCaptionForm::FillBlockControls() {
    Division* d = cursor_.CurrentDivision();
    if (!d) return;
    updating_ = true;
    left_->setChecked(d->textAlign == AlignLeft);
    center_->setChecked(d->textAlign == AlignCenter);
    right_->setChecked(d->textAlign == AlignRight);
    width_->setValue(d->width);
    // A width applies to a block that stands among columns; the box is greyed for others, though
    // it still shows their value.
    width_->setEnabled(d->parent && d->parent->kind == KindColumns);
    alignTop_->setChecked(d->verticalAlign == AlignTop);
    alignMiddle_->setChecked(d->verticalAlign == AlignMiddle);
    alignBottom_->setChecked(d->verticalAlign == AlignBottom);
    marginTop_->setValue(d->margins.top);
    marginLeft_->setValue(d->margins.left);
    marginRight_->setValue(d->margins.right);
    marginBottom_->setValue(d->margins.bottom);
    divisionColour_->SetColour(d->background);
    updating_ = false;
}

void TCaptionForm::UpdateMenuStates() {
    const bool selected = cursor_.HasSelection();
    // A pending step (typing) counts: Ctrl+Z must reach it.
    menuUndo_->setEnabled(cursor_.CanUndo());
    menuCopy_->setEnabled(selected);
    menuCut_->setEnabled(selected);
    menuDelete_->setEnabled(selected);
    // Asking the clipboard may wait for another program: only when the menu opens. Closed, the
    // item stays enabled so that its shortcut works for text copied elsewhere meanwhile.
    menuPaste_->setEnabled(!editMenu_->isVisible() || cursor_.HasRunClipboard() ||
                           !GetClipboardText().empty());
    // Without a recorded block, the alignment marks stay as they were, and the three alignment
    // items and "Delete Column/Row" are disabled below.
    if (menuDivision_) {
        menuAlignTop_->setChecked(menuDivision_->verticalAlign == AlignTop);
        menuAlignMiddle_->setChecked(menuDivision_->verticalAlign == AlignMiddle);
        menuAlignBottom_->setChecked(menuDivision_->verticalAlign == AlignBottom);
    }
    for (QAction* a : {menuAlignTop_, menuAlignMiddle_, menuAlignBottom_, menuDeleteDivision_})
        a->setEnabled(menuDivision_ != nullptr);
}

bool TCaptionForm::eventFilter(QObject* watched, QEvent* event) {
    // Enter in a spin box returns to the text area.
    if (event->type() == QEvent::KeyPress && qobject_cast<QAbstractSpinBox*>(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // These boxes hold back typed digits until the entry is finished, so the text is
            // turned into a value before the focus leaves. Returning true below keeps Enter from
            // reaching the dialog, where it could press the default button.
            static_cast<QAbstractSpinBox*>(watched)->interpretText();
            edit_->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    // Covers each way the pop-up can close. The button's toggled handler finds it already hidden
    // and does nothing more.
    if (watched == layoutsPopup_ && event->type() == QEvent::Hide) layouts_->setChecked(false);
    if (watched == row_ || watched == column_) {
        auto* tile = static_cast<QLabel*>(watched);
        switch (event->type()) {
        case QEvent::Enter: {
            // The callout stands left of the tile, vertically centred on it.
            rowColumnTip_->adjustSize();
            const QPoint tileTopLeft = tile->mapTo(this, QPoint(0, 0));
            rowColumnTip_->move(tileTopLeft.x() - rowColumnTip_->width() - 6,
                                tileTopLeft.y() + (tile->height() - rowColumnTip_->height()) / 2);
            rowColumnTip_->raise();
            rowColumnTip_->show();
            break;
        }
        case QEvent::Leave:
            rowColumnTip_->hide();
            break;
        case QEvent::MouseButtonPress:
            // Remembers where a drag could begin; the move case below measures from here.
            downPoint_ = static_cast<QMouseEvent*>(event)->position();
            return true;
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!(mouse->buttons() & Qt::LeftButton)) break;
            // Small movements of the hand during a click stay below the system's drag distance and
            // start nothing.
            if ((mouse->position() - downPoint_).manhattanLength() <
                QApplication::startDragDistance())
                break;
            rowColumnTip_->hide();
            auto* drag = new QDrag(tile);
            auto* mime = new QMimeData;
            // The tile's object name is the payload, by which the receiver can tell a row from a
            // column.
            mime->setData(QString::fromLatin1(CaptionBlockMime), tile->objectName().toUtf8());
            drag->setMimeData(mime);
            drag->setPixmap(tile->grab());
            drag->exec(Qt::MoveAction);
            // exec returns when the drag is over, wherever it ended. If it was cancelled or
            // dropped elsewhere, this clears what it left in the form.
            EditDragLeave();
            return true;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                key->key() == Qt::Key_Enter) {
                // The keyboard's way to add a block: after (below or right of) the caret's.
                if (Division* current = cursor_.CurrentDivision()) {
                    // The point three quarters across and down lies past the middle both ways, so
                    // it stands for "after" for a row and a column alike. A block of 400 by 100 at
                    // the origin gives (300, 75).
                    const CapRect& r = current->rect;
                    DropBlockAt(tile == row_,
                                QPointF(r.left + r.Width() * 0.75, r.top + r.Height() * 0.75));
                }
                // The key counts as handled even without a current block, so it does not go on to
                // the dialog as Enter.
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    // Events not swallowed above, the tiles' Enter and Leave among them, still pass through the
    // base form's own filter.
    return TBaseForm::eventFilter(watched, event);
}
