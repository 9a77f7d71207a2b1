// cmremove: removes an installed Clipmere. Started through its menu entry with the display
// name and the install log path as arguments:  cmremove "<display name>" "<install log>".
//
// The running program's own file may be removed while it runs, so it works from the program
// folder directly. A third argument, the marker of a restarted copy, is accepted and changes
// nothing.
#include "setup/uninstaller/remove.h"

#include <QApplication>
#include <QMessageBox>

namespace {

class QtRemoveHost : public Setup::RemoveHost {
public:
    void Message(const std::string& text, const std::string& title, Icon icon) override {
        QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok);
        box.exec();
    }
    bool AskYesNo(const std::string& text, const std::string& title, Icon icon) override {
        QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

private:
    static QMessageBox::Icon ToQt(Icon icon) {
        switch (icon) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Question:
            return QMessageBox::Question;
        }
        return QMessageBox::NoIcon;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    const std::string name = argv[1];
    std::optional<std::string> log;
    if (argc > 2) log = std::string(argv[2]);
    QApplication app(argc, argv);
    QtRemoveHost host;
    Setup::RunUninstall(name, log, host);
    return 0;
}
