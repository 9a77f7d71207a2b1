#pragma once
// The open and save dialogs of the commands, with the filters written as "Name|*.a;*.b|..."
// and filter indexes counted from 1. Tests answer them through a hook instead of a window.
// UI thread only.
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Qt's form of a "Name|*.a;*.b|Name2|*.c" filter: "Name (*.a *.b);;Name2 (*.c)".
[[nodiscard]] QString QtFilter(const QString& filter);

// The chosen files (empty: cancelled).
QStringList RunOpenFilesDialog(QWidget* owner, const QString& title, const QString& folder,
                               const QString& filter);
// One chosen file (empty: cancelled); the dialog selects a single file.
QString RunOpenFileDialog(QWidget* owner, const QString& title, const QString& folder,
                          const QString& filter);
// The chosen file (empty: cancelled); `index` is the filter index in and out. The dialog asks
// before an existing file is replaced. `defaultSuffix` is added to a name typed without one.
QString RunSaveDialog(QWidget* owner, const QString& title, const QString& folder,
                      const QString& fileName, const QString& filter, int& index,
                      const QString& defaultSuffix);

// A folder chooser (empty: cancelled) that opens in `startFolder`, or in its nearest folder
// that still exists; an existing `preset` folder is selected (its own folder shown, the start
// kept in the side bar), so Return takes it. The chosen folder comes without a trailing
// separator.
QString RunFolderDialog(QWidget* owner, const QString& title, const QString& startFolder,
                        const QString& preset);

// Tests: answers every dialog (title, folder, filter) with the returned files, the first
// being the chosen one of a save dialog or a folder chooser (whose preset comes as the filter).
using FileDialogHook =
    std::function<QStringList(const QString& title, const QString& folder, const QString& filter)>;
void SetFileDialogHookForTesting(FileDialogHook hook);
