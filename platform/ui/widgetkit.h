#pragma once
// The widget kit every dialog builds its controls with. Each control gets its object name (the
// dialog's part name, which tests, settings and style sheets use) and the name a screen reader
// reads: a caption's text where the control shows one, else the accessible name given here, with
// the colon and the mnemonic mark of a caption dropped ("&Title:" reads "Title"). Labels that
// caption a control name it, and their mnemonic focuses it. Also: combo-box selection by text or
// tag, the window that owns a new dialog, and std::wstring to QString. UI thread only.
#include <QColor>
#include <QComboBox>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QAbstractButton;
class QAction;
class QCheckBox;
class QGridLayout;
class QLabel;
class QObject;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;
class TFloatSpinBox;

// A control of a window whose own keys include the arrows (a main window moving its marker)
// sets this property to keep the arrows while it has the focus: a tab bar, a scrolling box, the
// buttons of a choice.
inline constexpr const char* kKeepsArrows = "keepsArrows";

// The caption as a screen reader names the control ("&Title:" -> "Title").
[[nodiscard]] QString AccessibleCaption(const QString& caption);

// Gives a new control its object name and, when `accessible` is not empty, the name a screen
// reader reads (as a caption, so "Volume:" reads "Volume"); a drop-down, which on Linux reads its
// current item as its name, gets it as its description too. Returns the control.
void NameControl(QObject* control, const char* name, const QString& accessible = {});
template <class T> T* Named(T* control, const char* name, const QString& accessible = {}) {
    NameControl(control, name, accessible);
    return control;
}

// Called first in a form's destructor. A form deleted while it is shown hides, and its focused
// control loses the focus (finishing an edit: editingFinished, a typed value's change), only in
// QWidget's destructor, after the form's own has run: from then on no signal of its controls
// reaches a slot of the form, and the float controls' change callbacks are cleared.
void DetachControls(QObject* form);

// Puts `shown` (children of one parent, in the order the screen shows them: top to bottom,
// left to right) in that order among the parent's children, which is the order a screen reader
// walks, and chains their Tab stops (their own and their children's) in that order, where the
// first of them stood; the parent's other children keep their places. A container whose
// children move (rows moved up or down, sections moved along their row) calls it after each
// layout.
void FollowShownOrder(const std::vector<QWidget*>& shown);

// A push button with a caption; `accessible` names it when the caption is a symbol.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption,
                        const QString& accessible = {});
// How a tool button behaves and looks (bits).
enum ToolButtonFlag : int {
    ToolCheckable = 0x1, // stays pressed
    ToolFlat = 0x2,      // raised only under the pointer
};
// A tool button showing `text` (often a symbol), named `accessible` for screen readers (it shows
// no tip of its own); a `width` above 0 fixes its width.
QToolButton* MakeToolButton(QWidget* parent, const char* name, const QString& text,
                            const QString& accessible, int flags = 0, int width = 0);
QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const QString& caption);
// A drop-down list of `items`, named for screen readers when `accessible` is given (a label
// made with MakeLabel or AddLabel names it too).
QComboBox* MakeComboBox(QWidget* parent, const char* name, const QStringList& items = {},
                        const QString& accessible = {});
// A slider, horizontal unless told.
QSlider* MakeSlider(QWidget* parent, const char* name, const QString& accessible,
                    Qt::Orientation orientation = Qt::Horizontal);
// A spin box of floating-point values (limits are set by its owner).
TFloatSpinBox* MakeFloatSpinBox(QWidget* parent, const char* name, const QString& accessible);
// A label with `caption`; with a `buddy`, the label's mnemonic focuses the buddy and the buddy
// without a name of its own is named after the caption. `name` may be null.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption,
                  QWidget* buddy = nullptr);
// A label whose text is what it says (a status, a time): a screen reader reads the text itself,
// and `description` tells what the text is.
QLabel* MakeValueLabel(QWidget* parent, const char* name, const QString& text,
                       const QString& description);
// An action (disabled until its owner enables it) with a tool tip and status tip of `hint`.
QAction* MakeAction(QObject* parent, const char* name, const QString& text,
                    const QString& hint = {});

// A label with `caption` in the grid's column 0 (right-aligned) naming `buddy`, as MakeLabel.
QLabel* AddLabel(QGridLayout* grid, int row, const QString& caption, QWidget* buddy, int column = 0,
                 Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter);

// Selects the first item whose text equals `text`; false (selection unchanged) when none does.
bool SelectByText(QComboBox* box, const QString& text);
// Selects the first item whose data equals `tag`; false when none does.
bool SelectByTag(QComboBox* box, int tag);

// While `button` is pressed (checked), a glow of `colour` lines its inside: strongest at the
// edge (at `opacity`) and fading out over a few pixels towards the middle; the button's own
// look is unchanged otherwise. The glow is a child of the button and takes no input.
void AddPressedGlow(QAbstractButton* button, QRgb colour, double opacity = 1.0);

// The window that owns a dialog opened now: the active window, else the main window.
[[nodiscard]] QWidget* ActiveOwner();

[[nodiscard]] inline QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}
