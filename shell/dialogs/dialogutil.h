#pragma once
// What the editor's dialogs add to the widget kit: a line edit seen as the model's time entry
// field. UI thread only.
#include "platform/ui/colourcombo.h"
#include "platform/ui/widgetkit.h"
#include "project/views.h"

#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <string>

// A QLineEdit as the model's time entry field; the field name is the control's object name.
class LineEditField : public EditField {
public:
    explicit LineEditField(const QLineEdit* edit) : edit_(edit) {}
    [[nodiscard]] std::wstring Text() const override { return edit_->text().toStdWString(); }
    [[nodiscard]] std::wstring Name() const override { return edit_->objectName().toStdWString(); }

private:
    const QLineEdit* edit_;
};
