// The commands' open and save dialogs.
#include "shell/filedialogs.h"

#include "platform/ui/msgbox.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QUrl>

namespace {

// Without a window manager nothing gives the owner the focus back when a dialog closes, and
// the commands stay off while no window of ours is active.
void Reactivate(QWidget* owner) {
    if (!owner) return;
    QWidget* window = owner->window();
    window->raise();
    window->activateWindow();
}

FileDialogHook& Hook() {
    static FileDialogHook hook;
    return hook;
}

QStringList QtFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return out;
}

} // namespace

QString QtFilter(const QString& filter) {
    return QtFilters(filter).join(QStringLiteral(";;"));
}

void SetFileDialogHookForTesting(FileDialogHook hook) {
    Hook() = std::move(hook);
}

namespace {

// The names typed in a file name box: "a" "b" names two files, text without quotes one.
int TypedNameCount(const QString& text) {
    if (!text.contains(QLatin1Char('"'))) return text.trimmed().isEmpty() ? 0 : 1;
    const QStringList parts = text.split(QLatin1Char('"'));
    int count = 0;
    for (int i = 1; i < parts.size(); i += 2)
        if (!parts[i].isEmpty()) ++count;
    return count;
}

// An open dialog that takes one file: several quoted names typed in its name box are refused
// with a word (Return there, or the Open button) instead of being dropped silently.
class OneFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void accept() override {
        if (!RefuseSeveral()) QFileDialog::accept();
    }

protected:
    // Watches the name box, which the dialog makes when it first shows.
    void showEvent(QShowEvent* event) override {
        QFileDialog::showEvent(event);
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && RefuseSeveral()) return true;
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    bool RefuseSeveral() {
        const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (fileMode() != ExistingFile || !name || TypedNameCount(name->text()) <= 1) return false;
        ShowWarning(L"Only one file can be opened at a time.  Type or choose a single file name.");
        return true;
    }
};

QStringList RunOpenDialog(QWidget* owner, const QString& title, const QString& folder,
                          const QString& filter, QFileDialog::FileMode mode) {
    if (Hook()) return Hook()(title, folder, filter);
    OneFileDialog dialog(owner, title, folder, QtFilter(filter));
    dialog.setObjectName(QStringLiteral("OpenDialog"));
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    Reactivate(owner);
    if (!accepted) return {};
    return dialog.selectedFiles();
}
} // namespace

QStringList RunOpenFilesDialog(QWidget* owner, const QString& title, const QString& folder,
                               const QString& filter) {
    return RunOpenDialog(owner, title, folder, filter, QFileDialog::ExistingFiles);
}

QString RunOpenFileDialog(QWidget* owner, const QString& title, const QString& folder,
                          const QString& filter) {
    const QStringList files =
        RunOpenDialog(owner, title, folder, filter, QFileDialog::ExistingFile);
    return files.isEmpty() ? QString() : files.front();
}

QString RunSaveDialog(QWidget* owner, const QString& title, const QString& folder,
                      const QString& fileName, const QString& filter, int& index,
                      const QString& defaultSuffix) {
    if (Hook()) {
        const QStringList answer = Hook()(title, folder, filter);
        return answer.isEmpty() ? QString() : answer.front();
    }
    const QStringList filters = QtFilters(filter);
    QFileDialog dialog(owner, title, folder, filters.join(QStringLiteral(";;")));
    dialog.setObjectName(QStringLiteral("SaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setDefaultSuffix(defaultSuffix);
    if (index >= 1 && index <= filters.size()) dialog.selectNameFilter(filters[index - 1]);
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    Reactivate(owner);
    if (!accepted || dialog.selectedFiles().isEmpty()) return {};
    index = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return dialog.selectedFiles().front();
}

namespace {

// The folder itself when it exists, else the nearest folder above it that does ("" when none).
QString NearestExistingFolder(const QString& folder) {
    QString path = QDir::cleanPath(folder);
    while (!path.isEmpty()) {
        if (QFileInfo(path).isDir()) return path;
        const QString parent = QFileInfo(path).path();
        if (parent == path) break;
        path = parent;
    }
    return {};
}

} // namespace

QString RunFolderDialog(QWidget* owner, const QString& title, const QString& startFolder,
                        const QString& preset) {
    if (Hook()) {
        const QStringList answer = Hook()(title, startFolder, preset);
        return answer.isEmpty() ? QString() : answer.front();
    }
    QString start = NearestExistingFolder(startFolder);
    if (start.isEmpty()) start = QDir::homePath();
    const QString presetFolder = preset.isEmpty() ? QString() : QDir::cleanPath(preset);
    QFileDialog dialog(owner, title, start);
    dialog.setObjectName(QStringLiteral("FolderDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Both places stay one click away: the old folder's nearest and the last chosen one.
    QList<QUrl> places = dialog.sidebarUrls();
    for (const QString& p : {start, presetFolder})
        if (!p.isEmpty() && QFileInfo(p).isDir() && !places.contains(QUrl::fromLocalFile(p)))
            places << QUrl::fromLocalFile(p);
    dialog.setSidebarUrls(places);
    // The folder chosen last is selected (its own folder shown), so Return takes it again.
    if (!presetFolder.isEmpty() && QFileInfo(presetFolder).isDir()) dialog.selectFile(presetFolder);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    Reactivate(owner);
    if (!accepted || dialog.selectedFiles().isEmpty()) return {};
    return QDir::cleanPath(dialog.selectedFiles().front());
}
