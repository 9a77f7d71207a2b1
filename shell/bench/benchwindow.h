#pragma once
// What the window benchmarks share: the offscreen platform and settings folders of their own,
// set before the application object exists, and the main window shown at a given size with
// every message box answered No.
#include "platform/ui/msgbox.h"
#include "shell/mainform.h"
#include "shell/startup.h"

#include <QApplication>
#include <QSize>

#include <cstdlib>
#include <filesystem>

// The benchmark's own folder under the temporary folder; its settings and state live there.
inline std::filesystem::path PrepareBenchHome(const char* name) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::filesystem::path home = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(home);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    return home;
}

// After the application object: the main window at `size`, shown and laid out.
inline TCMMainForm* ShowBenchWindow(QSize size) {
    SetMessageBoxHook([](const MessageBoxRecord&) { return MsgResult::No; });
    SetCommandLine({L"clipmere"});
    TCMMainForm* form = GetMainForm();
    form->resize(size);
    form->show();
    QApplication::processEvents();
    return form;
}
