#pragma once
// Small pieces the editor's dialogs share: a line edit seen as the model's time entry field,
// labelled rows whose labels name their controls for screen readers, combo-box selection by
// text, and the window that owns a new dialog. UI thread only.
#include "platform/ui/colourcombo.h"
#include "project/views.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <string>

class QGridLayout;
class QLabel;
class QWidget;

// A QLineEdit as the model's time entry field; the field name is the control's object name.
class LineEditField : public EditField {
public:
    explicit LineEditField(const QLineEdit* edit) : edit_(edit) {}
    [[nodiscard]] std::wstring Text() const override { return edit_->text().toStdWString(); }
    [[nodiscard]] std::wstring Name() const override { return edit_->objectName().toStdWString(); }

private:
    const QLineEdit* edit_;
};

// A label with `caption` in the grid's column 0 (right-aligned) naming `buddy`: the label's
// mnemonic focuses the control and the control's accessible name is the caption without the
// colon and mnemonic mark.
QLabel* AddLabel(QGridLayout* grid, int row, const QString& caption, QWidget* buddy, int column = 0,
                 Qt::Alignment align = Qt::AlignRight | Qt::AlignVCenter);
// The caption as a screen reader names the control ("&Title:" -> "Title").
[[nodiscard]] QString AccessibleCaption(const QString& caption);

// Selects the first item whose text equals `text`; false (selection unchanged) when none does.
bool SelectByText(QComboBox* box, const QString& text);
// Selects the first item whose data equals `tag`; false when none does.
bool SelectByTag(QComboBox* box, int tag);

// The window that owns a dialog opened now: the active window, else the main window.
[[nodiscard]] QWidget* ActiveOwner();

[[nodiscard]] inline QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}
