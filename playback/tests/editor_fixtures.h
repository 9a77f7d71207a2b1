#pragma once
// Shared by the tests of the effect editors: the application object the dialogs need, the
// text of a saved project file, and the three ways a user leaves a dialog without OK.
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <sstream>
#include <string>

namespace enginetest {

inline void EnsureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "playback_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Leaving a dialog as a user does: a click on its Cancel button, the Esc key, the close box.
struct CloseRoad {
    const char* name;
    void (*take)(QDialog& dialog);
};
inline const CloseRoad kCloseRoads[] = {
    {"Cancel button",
     [](QDialog& d) {
         auto* cancel = d.findChild<QPushButton*>(QStringLiteral("Cancel"));
         if (cancel) QTest::mouseClick(cancel, Qt::LeftButton);
     }},
    {"Esc", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    {"close box", [](QDialog& d) { d.close(); }},
};

} // namespace enginetest
