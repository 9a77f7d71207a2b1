// The editor's entry point: the command line, the options needed before any window, the
// application object, the main window and the event loop; anything that escapes a handler is
// shown to the user instead of ending the program.
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/registry/registry.h"
#include "platform/threads/threads.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/threadwake.h"
#include "shell/eventlock.h"
#include "shell/icons.h"
#include "shell/mainform.h"
#include "shell/options.h"
#include "shell/startup.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTimer>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// Shows the exception being handled, as the top level of the program does.
void ShowCurrentException() {
    try {
        throw;
    } catch (const Berr::Exception& e) {
        ShowError(Berr::Message(e));
    } catch (const std::exception& e) {
        ShowError(Text::FromUtf8(e.what()));
    } catch (...) {
        ShowError(std::wstring());
    }
}

class ClipmereApplication : public EventLockApplication {
public:
    using EventLockApplication::EventLockApplication;

    // Handlers run inside Qt's event loop, which must not be unwound by an exception: show it
    // and carry on, as the top level of the program does.
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return EventLockApplication::notify(receiver, event);
        } catch (...) {
            ShowCurrentException();
        }
        return false;
    }
};

// Messages about settings files that could not be read. They may come before there is any
// window, and from any thread: they wait here and are shown from the event loop.
std::mutex noticeMutex;
std::vector<std::wstring> pendingNotices;
UiThreadWake noticeWake;

void ShowPendingNotices() {
    std::vector<std::wstring> notices;
    {
        std::lock_guard lock(noticeMutex);
        notices.swap(pendingNotices);
    }
    for (const std::wstring& notice : notices)
        ShowWarning(notice);
}

void QueueNotice(const std::wstring& message) {
    {
        std::lock_guard lock(noticeMutex);
        pendingNotices.push_back(message);
    }
    noticeWake.Post();
}

// Whether a window can be shown: Qt ends the process when it finds no display.
bool HaveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform && *platform;
}

} // namespace

int main(int argc, char** argv) {
    CoInit coInit;
    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Text::FromUtf8(argv[i]));
    SetCommandLine(std::move(arguments));
    // Tests of the real program shorten the auto-save interval here; users have no such option.
    if (const char* seconds = std::getenv("CLIPMERE_TEST_AUTOSAVE_SECONDS"))
        TCMMainForm::AutoSaveSeconds = std::max(1, std::atoi(seconds));

    Registry::SetNoticeHandler(QueueNotice);
    try {
        LoadStartupOptions();
        ApplyCanvas(ChooseCanvas(SoftwareDirectX));
        ClipmereApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Clipmere"));
        QApplication::setDesktopFileName(QStringLiteral("clipmere"));
        QApplication::setWindowIcon(ProgramIcon());
        // Notices queued before the event loop runs are shown at its start.
        noticeWake.Install(QAbstractEventDispatcher::instance(), ShowPendingNotices);
        try {
            GetMainForm();
            QTimer::singleShot(0, ShowPendingNotices);
            QApplication::exec();
        } catch (...) {
            ShowCurrentException();
        }
        FreeMainForm();
        noticeWake.Remove();
    } catch (const std::exception& e) {
        // Before the application object exists (a settings file that cannot be used): the
        // message goes to standard error and, where there is a display, into a message box.
        std::fprintf(stderr, "clipmere: %s\n", e.what());
        if (!QCoreApplication::instance() && HaveDisplay()) {
            QApplication app(argc, argv);
            QApplication::setApplicationName(QStringLiteral("Clipmere"));
            ShowError(Text::FromUtf8(e.what()));
        }
        return 1;
    }
    return 0;
}
