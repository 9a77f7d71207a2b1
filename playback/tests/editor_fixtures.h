#pragma once
// Shared by the tests of the effect editors: the application object the dialogs need and the
// text of a saved project file.
#include <QApplication>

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

} // namespace enginetest
