/*
 * Passes the text to Qt's critical box, titled with the application's display name.
 */
#include "platform/ui/messages.h"

#include <QApplication>
#include <QMessageBox>

void ShowError(const std::wstring& text) {
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                          QString::fromStdWString(text));
}
