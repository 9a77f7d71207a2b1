/*
 * Copies the media files behind a project's file sections into one folder, points the sections at
 * the copies and saves the project there. The constructor runs Gather, which groups sections by
 * full path in fileMap and counts clashing names in nameMap, then Fill, which shows both. OKClick
 * checks the folder and calls CollectInto, which takes its target names from PlanNames and moves a
 * file's sections once its copy is in place. Fill, PlanNames and CollectInto walk fileMap in the
 * same sorted order, so table row, planned name and copy step share one index. Cancelling uses two
 * flags: reject sets stopAsked_ while copying_ is on, and the copy loop reads it between blocks.
 */
#include "shell/dialogs/collectform.h"

#include "audiofile/settings.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgetkit.h"
#include "project/edits/sources.h"
#include "project/filesection.h"
#include "project/model.h"
#include "project/section.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/filedialogs.h"
#include "shell/mainform.h"
#include "shell/options.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {
fs::path P(const std::wstring& s) {
    return fs::path(s);
}

// Sets `size` and `time` only when both could be read; on failure the caller's values stay, so
// callers preset them. The time is the raw tick count of the file system clock, fit for comparing
// with another such count or for turning back into a file time, as CollectInto does.
bool StatFile(const fs::path& path, int64_t& size, int64_t& time) {
    std::error_code ec;
    const auto s = fs::file_size(path, ec);
    if (ec) return false;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return false;
    size = static_cast<int64_t>(s);
    time = static_cast<int64_t>(t.time_since_epoch().count());
    return true;
}

// The full path: absolute, with "." and ".." resolved (links kept).
std::wstring LongPath(const std::wstring& path) {
    // The result is the key of fileMap, so two spellings of one path, such as "/a/b/../c.wav" and
    // "/a/c.wav", must come out equal. The normalising works on the text alone; if no absolute
    // path can be made, the text is used as given.
    std::error_code ec;
    fs::path p = fs::absolute(P(path), ec);
    if (ec) return path;
    return p.lexically_normal().wstring();
}

// Binary megabytes with two decimals: 1572864 bytes give "1.50".
QString Megabytes(int64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 2);
}
} // namespace

TCollectForm::TCollectForm(QWidget* owner) : TBaseForm(owner) {
    setObjectName(QStringLiteral("CollectForm"));
    setWindowTitle(QStringLiteral("Collect All Files In Project"));
    SetHelpKey(QStringLiteral("FileCollect.html"));
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(8, 8, 8, 0);
    LInfo = new QLabel(QStringLiteral("Collect all files used in the project and copy them to a "
                                      "single folder.  Sections will use the new copies instead "
                                      "of the original files."),
                       Body());
    LInfo->setObjectName(QStringLiteral("LInfo"));
    LInfo->setWordWrap(true);
    column->addWidget(LInfo);

    Files = new QTableWidget(0, 3, Body());
    Files->setObjectName(QStringLiteral("Files"));
    Files->setAccessibleName(QStringLiteral("Project files"));
    Files->setHorizontalHeaderLabels(
        {QStringLiteral("Filename"), QStringLiteral("#Uses"), QStringLiteral("Size (MB)")});
    Files->setColumnWidth(0, 600);
    Files->setColumnWidth(1, 50);
    Files->setColumnWidth(2, 80);
    Files->verticalHeader()->setDefaultSectionSize(21);
    Files->verticalHeader()->hide();
    Files->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Files->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the list for the next control; the arrows walk its rows.
    Files->setTabKeyNavigation(false);
    column->addWidget(Files, 1);
    // A child of the viewport rather than of the table, so that the rectangle visualItemRect
    // returns in CollectInto can be used as the bar's geometry unchanged.
    Progress = new QProgressBar(Files->viewport());
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setRange(0, 1000);
    Progress->setTextVisible(false);
    auto* see = new QGraphicsOpacityEffect(Progress);
    see->setOpacity(0.8);
    Progress->setGraphicsEffect(see);
    Progress->hide();

    auto* folderRow = new QHBoxLayout();
    Folder = new QLineEdit(Body());
    Folder->setObjectName(QStringLiteral("Folder"));
    Folder->setReadOnly(true);
    Folder->setPlaceholderText(QStringLiteral("Folder for all project files..."));
    Folder->setAccessibleName(QStringLiteral("Folder for all project files"));
    // The field is read-only, so its clicks are free to open the folder chooser; see eventFilter.
    Folder->installEventFilter(this);
    Browse = new QPushButton(QStringLiteral("Browse..."), Body());
    Browse->setObjectName(QStringLiteral("Browse"));
    Browse->setAccessibleName(QStringLiteral("Browse for the folder"));
    folderRow->addWidget(Folder, 1);
    folderRow->addWidget(Browse);
    column->addLayout(folderRow);

    Overall = new QProgressBar(ButtonRow());
    Overall->setObjectName(QStringLiteral("Overall"));
    Overall->setRange(0, 1000);
    Overall->setAccessibleName(QStringLiteral("Overall progress"));
    Overall->hide();
    if (auto* row = qobject_cast<QBoxLayout*>(ButtonRow()->layout()))
        row->insertWidget(0, Overall, 1);
    OkButton()->setText(QStringLiteral("Collect"));
    // Cuts the button's existing connections to this form before OKClick is attached. Otherwise a
    // handler already there would run on the same click, while OKClick has to decide by itself
    // whether the dialog closes.
    disconnect(OkButton(), nullptr, this, nullptr);
    connect(OkButton(), &QPushButton::clicked, this, [this] { OKClick(); });
    connect(Browse, &QPushButton::clicked, this, [this] { BrowseClick(); });

    // Gather must come first, since Fill sizes and fills the table from its maps. It adds to the
    // maps without clearing them, so a second call would count each use twice.
    Gather();
    Fill();
    // Shrunk as far as it goes, the text keeps two whole lines and the table a few rows.
    Files->setMinimumHeight(Files->horizontalHeader()->sizeHint().height() + 4 * 21 + 4);
    setMinimumSize(480, 290);
    resize(780, 420);
}

// Builds one fileMap entry per distinct path, however many sections use it: three sections on one
// file give uses = 3 and three pointers. Sections that are not FileSections or have no file name
// are passed over. The section pointers are not owned and must stay valid until the copy has
// ended.
void TCollectForm::Gather() {
    for (Track* track : TrackList())
        for (Section* section : track->Sections()) {
            auto* file = dynamic_cast<FileSection*>(section);
            if (!file || file->FileName().empty()) continue;
            const std::wstring path = LongPath(file->FileName());
            FileDetails& d = fileMap[path];
            ++d.uses;
            // Cleared first because StatFile leaves them alone on failure; a file that cannot be
            // read is then listed with size 0.
            d.size = d.time = 0;
            StatFile(P(path), d.size, d.time);
            d.sections.push_back(file);
        }
    // Counts file names over distinct paths, not over uses, so a single file used many times is no
    // clash. The loop after it drops the names counted once, leaving those that need numbers.
    for (const auto& [path, d] : fileMap)
        ++nameMap[P(path).filename().wstring()];
    for (auto it = nameMap.begin(); it != nameMap.end();)
        it = it->second > 1 ? std::next(it) : nameMap.erase(it);
}

void TCollectForm::Fill() {
    // One row per file, one for the totals and, when names clash, a heading plus one row per name.
    // Five files with two clashing names give 5 + 1 + 1 + 2 = 9 rows.
    const int rows = static_cast<int>(fileMap.size()) + 1 +
                     (nameMap.empty() ? 0 : 1 + static_cast<int>(nameMap.size()));
    Files->setRowCount(rows);
    int r = 0;
    int64_t total = 0;
    auto cell = [this](int row, int col, const QString& text, QColor fill = QColor()) {
        auto* item = new QTableWidgetItem(text);
        // A screen reader says an empty cell is empty rather than nothing at all.
        if (text.isEmpty()) item->setData(Qt::AccessibleTextRole, QStringLiteral("blank"));
        if (col > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (fill.isValid()) item->setBackground(fill);
        Files->setItem(row, col, item);
    };
    // The files must fill the rows from 0 in map order: CollectInto finds the row to lay its
    // progress bar over by counting through the same map.
    for (const auto& [path, d] : fileMap) {
        cell(r, 0, Q(path));
        cell(r, 1, QString::number(d.uses));
        cell(r, 2, Megabytes(d.size));
        total += d.size;
        ++r;
    }
    // fromRgba reads the top byte as alpha, so 0x30 (48 of 255) gives a faint tint that leaves the
    // text readable.
    const QColor green = QColor::fromRgba(0x3000FF00);
    cell(r, 0, QStringLiteral("Files: %1").arg(fileMap.size()), green);
    cell(r, 1, QString(), green);
    cell(r, 2, Megabytes(total), green);
    ++r;
    if (!nameMap.empty()) {
        const QColor red = QColor::fromRgba(0x30FF0000);
        cell(r, 0, QStringLiteral("Duplicate names that will change:"), red);
        cell(r, 1, QString(), red);
        cell(r, 2, QString(), red);
        ++r;
        for (const auto& [name, count] : nameMap) {
            cell(r, 0, Q(name));
            cell(r, 1, QString());
            cell(r, 2, QString());
            ++r;
        }
    }
}

void TCollectForm::BrowseClick() {
    const QString start = QFileInfo(Q(Project().projectPath)).absolutePath();
    // The program's folder chooser (cancelled: an empty text).
    Folder->setText(RunFolderDialog(this, QStringLiteral("Destination Folder"),
                                    Project().projectPath.empty() ? QString() : start, QString()));
}

// Works on a copy of nameMap, counting each clashing name down as its files come by. With three
// files called a.wav the count goes 3, 2, 1: the first becomes a2.wav, the second a1.wav, and the
// last finds a count of 1 and keeps a.wav. The folder is only looked at here, never changed.
std::vector<std::wstring> TCollectForm::PlanNames(const std::wstring& folder) const {
    std::vector<std::wstring> names;
    std::set<std::wstring> reserved;
    std::map<std::wstring, int> counts = nameMap;
    for (const auto& [path, d] : fileMap) {
        const fs::path source = P(path);
        const std::wstring name = source.filename().wstring();
        const std::wstring stem = source.stem().wstring();
        const std::wstring ext = source.extension().wstring();
        int n = -1;
        if (auto it = counts.find(name); it != counts.end() && it->second > 1) n = --it->second;
        // A name is free when no earlier file of this run took it and what the folder holds
        // there is not a file the project uses (other than this very file).
        auto usable = [&](const std::wstring& candidate) {
            if (reserved.count(candidate)) return false;
            const fs::path target = P(folder) / candidate;
            std::error_code ec;
            if (!fs::exists(target, ec)) return true;
            // Has to come before the loop below: the source is itself in fileMap, so a file
            // already lying in the folder would otherwise be refused its own name.
            if (fs::equivalent(target, source, ec)) return true;
            for (const auto& [other, details] : fileMap)
                if (fs::equivalent(target, P(other), ec)) return false;
            return true;
        };
        // If the first choice is taken, the search goes on from the next number: a2.wav moves to
        // a3.wav, and a plain a.wav to a1.wav. Numbers are put on the original stem, so they do
        // not pile up.
        std::wstring candidate = n > 0 ? stem + std::to_wstring(n) + ext : name;
        for (int k = (n > 0 ? n : 0) + 1; !usable(candidate); ++k)
            candidate = stem + std::to_wstring(k) + ext;
        reserved.insert(candidate);
        names.push_back(candidate);
    }
    return names;
}

bool TCollectForm::eventFilter(QObject* watched, QEvent* event) {
    // Acts on the release, and only inside the field, so a press that is dragged off the field
    // before letting go opens nothing.
    if (watched == Folder && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        Folder->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        BrowseClick();
        return true;
    }
    return TBaseForm::eventFilter(watched, event);
}

// CollectInto pumps events, so this can be called while it is still on the stack. Closing then
// would end the dialog in the middle of a file; the flag lets the copy loop clean up first, and
// OKClick closes the dialog afterwards.
void TCollectForm::reject() {
    if (copying_)
        stopAsked_ = true;
    else
        TBaseForm::reject();
}

bool TCollectForm::CollectInto(const std::wstring& folder) {
    // All names are settled before anything is written, because PlanNames judges by what the
    // folder holds and this run's own copies would change its answers.
    const std::vector<std::wstring> names = PlanNames(folder);
    stopAsked_ = false;
    copying_ = true;
    // Clears copying_ on every way out of the function; if it stayed set, reject would go on
    // asking for a stop and never close the dialog.
    struct Copying {
        bool& flag;
        ~Copying() { flag = false; }
    } copying{copying_};
    int r = 0;
    const double count = static_cast<double>(fileMap.size());
    for (auto& [path, d] : fileMap) {
        copyingRow = r;
        // The source is the path found by Gather, even if an earlier try already moved the
        // sections to another folder, so a new try starts again from the original files.
        const fs::path source = P(path);
        const fs::path target = P(folder) / names[static_cast<size_t>(r)];
        Progress->setValue(0);
        if (QTableWidgetItem* item = Files->item(r, 0)) {
            const QRect cellRect = Files->visualItemRect(item);
            Progress->setGeometry(cellRect);
        }
        Progress->show();
        Progress->raise();
        Overall->show();
        std::error_code ec;
        const bool exists = fs::exists(target, ec);
        // The file already lies at its target, so its sections need no change. Copying here would
        // mean replacing a source with itself.
        if (exists && fs::equivalent(target, source, ec)) {
            ++r; // already the file in use
            continue;
        }
        int64_t size = -1, time = -1;
        // An earlier copy (same size and time) is used as it is; anything else is replaced.
        if (!exists || !StatFile(target, size, time) || size != d.size || time != d.time) {
            // Kept in the target's own folder so that the rename below stays within one file
            // system. For a.wav the name is ".a.wav.partial".
            const fs::path partial =
                target.parent_path() / (L"." + target.filename().wstring() + L".partial");
            // Clears a leftover of an interrupted run; NewOnly below refuses to open a file that
            // exists.
            fs::remove(partial, ec);
            QFile in(Q(path));
            QFile out(Q(partial.wstring()));
            QString failure;
            if (!in.open(QIODevice::ReadOnly))
                failure = in.errorString();
            else if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                failure = out.errorString();
            else {
                QByteArray block;
                int64_t copied = 0;
                while (!in.atEnd()) {
                    block = in.read(65536);
                    if (block.isEmpty() && in.error() != QFile::NoError) {
                        failure = in.errorString();
                        break;
                    }
                    if (out.write(block) != block.size()) {
                        failure = out.errorString();
                        break;
                    }
                    copied += block.size();
                    // An empty file counts as complete, which avoids dividing by zero. Overall
                    // adds the files already done: halfway through the second of four files, (0.5
                    // + 1) / 4 * 1000 gives 375.
                    const double part =
                        d.size > 0 ? static_cast<double>(copied) / static_cast<double>(d.size) : 1;
                    Progress->setValue(static_cast<int>(part * 1000));
                    Overall->setValue(static_cast<int>((part + r) / count * 1000));
                    // Repaints the bars and lets a Cancel click or Esc reach reject, whose flag is
                    // tested right after.
                    QApplication::processEvents();
                    if (stopAsked_) break;
                }
                // Written data may still sit in QFile's buffer, so a full disk can show up only
                // here. The check must pass before the copy may replace the target.
                if (failure.isEmpty() && !out.flush()) failure = out.errorString();
            }
            // Read before close, which resets it. It tells whether this run made the partial file
            // and so may delete it below.
            const bool created = out.isOpen();
            out.close();
            if (failure.isEmpty() && !stopAsked_) {
                // Set after closing, so that no later write changes it. Carrying over the source's
                // time is what lets another run recognise this copy by size and time and skip it.
                fs::last_write_time(partial,
                                    fs::file_time_type(fs::file_time_type::duration(d.time)), ec);
                // The complete copy takes the target's place in one step.
                fs::rename(partial, target, ec);
                if (ec) failure = QString::fromStdString(ec.message());
            }
            if (stopAsked_ || !failure.isEmpty()) {
                // The partial copy goes; the sections of this file keep their file.
                if (created) fs::remove(partial, ec);
                Progress->hide();
                Overall->hide();
                copyingRow = -1;
                if (!failure.isEmpty()) ShowError(path + L"\n\n" + failure.toStdWString());
                return false;
            }
        }
        // Done file by file, only once the target is in place. After a stop or failure the earlier
        // files' sections use their copies and the rest still use their originals.
        Edits::MoveSourceFiles(d.sections, target.wstring());
        ++r;
    }
    copyingRow = -1;
    Progress->hide();
    SetModified(true);
    return true;
}

void TCollectForm::OKClick() {
    const std::wstring folder = Folder->text().toStdWString();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(P(folder), ec)) {
        ShowError(L"Please specify a new folder for all project files.");
        return;
    }
    // Asked once for the whole folder, before anything is written; any answer but Yes leaves the
    // dialog open and the folder untouched.
    if (!fs::is_empty(P(folder), ec) &&
        AskYesNo(L"Warning! Folder already contains files.  Any files with the same name will be "
                 L"overwritten.\n\nOverwrite existing files?") != MsgResult::Yes)
        return;
    // The copy handles events as it runs, so an enabled button could start a second collection
    // inside the first.
    OkButton()->setEnabled(false);
    if (!CollectInto(folder)) {
        // A stop by the user closes the dialog as cancelled. After a failed copy it stays open,
        // with Collect enabled again.
        if (stopAsked_) done(kResultCancel);
        OkButton()->setEnabled(true); // another folder may be tried
        return;
    }
    // Saved there first: only a project written into the folder takes its name (a failed save
    // says so, and the project keeps its name, its folder and its auto-save copy, modified,
    // its sections on the copies).
    const std::wstring project = (P(folder) / P(Project().projectPath).filename()).wstring();
    // The project keeps its file name and only changes folder. Without a main form there is
    // nothing to save through, and the dialog closes with OK.
    if (MainForm && !MainForm->SaveProjectAs(project)) {
        Progress->hide();
        OkButton()->setEnabled(true);
        return;
    }
    Progress->hide();
    done(kResultOk);
}

bool RunCollectDialog(QWidget* owner) {
    TCollectForm form(owner);
    return form.exec() == TBaseForm::kResultOk;
}
