// Adding media: the add commands (any file, at the pointer, audio, video, image, speech),
// files dropped from a file manager, and the entry the recorders use. The window makes each
// file's parts (a video with sound gives a picture section and, on the next row, a sound
// section); the add edit (project/edits/adds.h) picks the rows, places the sections at the
// given time, at the edit marker when there is room there or else at the end of the track,
// records one undo step, selects what was added and widens the view to show it.
#include "effects/effectlist.h"
#include "platform/base/berr.h"
#include "platform/ui/msgbox.h"
#include "project/audiosection.h"
#include "project/edits/adds.h"
#include "project/picturesection.h"
#include "project/preparedmedia.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/speechsection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "shell/filedialogs.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/timeline/timeline.h"
#include "videofx/videoeffect.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

namespace {

const std::wstring kAllFilesFilter = L"All Files|*.*";
const std::wstring kVideoFilesFilter =
    L"Video "
    L"files|*.avi;*.mov;*.mpeg;*.mpg;*.mp1;*.mp2;*.mp4;*.m4v;*.wmv;*.asf;*.3gp;*.vob;*.m2t;*.mob;*."
    L"webm|"
    L"Windows Video|*.avi;*.wmv;*.asf|Apple Video|*.mov;*.mp4;*.m4v";
const std::wstring kAudioFilesFilter =
    L"Audio "
    L"files|*.wav;*.aiff;*.aif;*.afc;*.caf;*.mp1;*.mp2;*.mp3;*mpa;*.mpeg;*.m4a;*.wma;*.asf;*.3ga;*."
    L"opus;*.ogg;"
    L"*.ac3;*.vob;*.m2t;*.mob|Windows Audio|*.wav;*.wma;*.asf|Apple Audio|*.aiff;*.caf;*.m4a";
const std::wstring kImageFilesFilter = L"Image files|*.bmp;*.png;*.gif;*.jpg;*.jpeg;*.tiff";

std::wstring FileNameOnly(const std::wstring& path) {
    return QFileInfo(QString::fromStdWString(path)).fileName().toStdWString();
}

std::wstring LowerExtension(const std::wstring& path) {
    const QString suffix = QFileInfo(QString::fromStdWString(path)).suffix();
    return suffix.isEmpty() ? std::wstring()
                            : (QStringLiteral(".") + suffix.toLower()).toStdWString();
}

std::unique_ptr<Section> MakeAudioSection(const std::wstring& file, const std::wstring& hint) {
    auto section = std::make_unique<AudioSection>(file, hint);
    const std::wstring ext = LowerExtension(file);
    if (section->IsVariableBitrate() && !ext.empty() &&
        std::wstring(L".mp3 .vob .mob .mp2 .m2t .mpa").find(ext) != std::wstring::npos)
        ShowWarning(
            L"Variable birate file detected.\n" + FileNameOnly(file) +
            L"\n\nThis file uses a variable birate encoding and cannot be\nsynchronized.  See "
            L"\"Synchronization\" in the help index.");
    return section;
}

std::unique_ptr<VideoSection> MakeVideoSection(const std::wstring& file) {
    auto section = std::make_unique<VideoSection>(file);
    if (section->VariableBitRate())
        ShowWarning(L"Variable birate file detected.\n" + FileNameOnly(file) +
                    L"\n\nThis file may be using a variable birate encoding, which cannot "
                    L"be\nsynchronized.  See "
                    L"\"Synchronization\" in the help index.");
    return section;
}

// What one add command makes of a file, part by part.
class AddType {
public:
    AddType(std::wstring filter, std::wstring kind, std::wstring* folder)
        : Filter(std::move(filter)), Kind(std::move(kind)), Folder(folder) {}
    virtual ~AddType() = default;
    // The next part of the file (owned by the caller), or null, or throws.
    virtual std::unique_ptr<Section> MakeSection(const std::wstring& file) = 0;
    virtual void Reset() { Pending = 1; }

    int Pending = 0;
    std::wstring Filter;
    std::wstring Kind;
    std::wstring* Folder;
};

class AddImageType : public AddType {
public:
    using AddType::AddType;
    std::unique_ptr<Section> MakeSection(const std::wstring& file) override {
        Pending = 0;
        return std::make_unique<ImageSection>(file);
    }
};

class AddAudioType : public AddType {
public:
    using AddType::AddType;
    std::unique_ptr<Section> MakeSection(const std::wstring& file) override {
        Pending = 0;
        return MakeAudioSection(file, std::wstring());
    }
};

// An add command whose video files bring their sound as a second part: an audio section after
// the video one.
class AddWithSoundType : public AddType {
public:
    using AddType::AddType;
    void Reset() override {
        AddType::Reset();
        NextIsAudio = false;
    }

protected:
    // The sound of the video added before, opened with the decoder hint `hint`.
    std::unique_ptr<Section> SoundPart(const std::wstring& file, const std::wstring& hint) {
        Kind = L"Audio";
        Pending = 0;
        return MakeAudioSection(file, hint);
    }
    // The video part; a sound part follows when the video has sound.
    std::unique_ptr<VideoSection> VideoPart(const std::wstring& file) {
        auto video = MakeVideoSection(file);
        NextIsAudio = video->HasAudio();
        Pending = NextIsAudio ? 1 : 0;
        return video;
    }

    bool NextIsAudio = false;
};

class AddVideoType : public AddWithSoundType {
public:
    using AddWithSoundType::AddWithSoundType;
    std::unique_ptr<Section> MakeSection(const std::wstring& file) override {
        if (NextIsAudio) return SoundPart(file, AudioHint);
        auto video = VideoPart(file);
        AudioHint = video->AudioHint();
        return video;
    }
    std::wstring AudioHint;
};

// Image, video or audio, whichever opens the file.
class AddAnyType : public AddWithSoundType {
public:
    explicit AddAnyType(std::wstring* folder)
        : AddWithSoundType(kAllFilesFilter + L"|" + kVideoFilesFilter + L"|" + kAudioFilesFilter +
                               L"|" + kImageFilesFilter,
                           L"Media", folder) {}
    std::unique_ptr<Section> MakeSection(const std::wstring& file) override {
        if (NextIsAudio) return SoundPart(file, std::wstring());
        // Extensions compare without case: "PHOTO.JPG" is a picture too.
        const std::wstring ext = LowerExtension(file);
        if (ext.size() > 2 && kImageFilesFilter.find(ext) != std::wstring::npos) {
            Pending = 0;
            try {
                return std::make_unique<ImageSection>(file);
            } catch (...) {
            }
        }
        try {
            return VideoPart(file);
        } catch (...) {
        }
        Pending = 0;
        try {
            return MakeAudioSection(file, std::wstring());
        } catch (...) {
        }
        return nullptr;
    }
};

// The parts of the files as the add command makes them, one by one while the add edit places
// them: a part that cannot be opened as the command's kind shows its error with the parts
// before it (a video's picture) already on the tracks.
class FileMaker : public Edits::PartMaker {
public:
    // One kind for every file (the open dialogs), or a fresh kind per file (drops).
    FileMaker(std::vector<std::wstring> files, AddType* kind, std::wstring* folder = nullptr)
        : files_(std::move(files)), kind_(kind), folder_(folder) {}
    size_t Files() const override { return files_.size(); }
    void Begin(size_t index) override {
        file_ = index;
        if (folder_) {
            own_ = std::make_unique<AddAnyType>(folder_);
            kind_ = own_.get();
        }
        kind_->Reset();
    }
    bool Pending() const override { return kind_->Pending != 0; }
    std::unique_ptr<Section> Next() override {
        const std::wstring& file = files_[file_];
        try {
            std::unique_ptr<Section> section = kind_->MakeSection(file);
            if (!section) throw Berr::Error(Berr::NotFound);
            if (auto* picture = dynamic_cast<BitmapSection*>(section.get());
                picture && Project().aspectCorrection)
                if (auto* list = dynamic_cast<Fx::EffectList*>(EffectsOfNew(section)))
                    AppendAspectCorrection(*list, 0, TicksToSeconds(section->MediaLength()));
            return section;
        } catch (...) {
            kind_->Pending = 0;
            ShowError(L"Cannot open " + kind_->Kind + L" in file:\n" + file);
        }
        return nullptr;
    }
    std::wstring Caption() const override {
        return caption_.empty() ? L"Add " + kind_->Kind : caption_;
    }
    std::wstring caption_; // a fixed caption ("Drop Files"); else named after the kind

private:
    std::vector<std::wstring> files_;
    AddType* kind_;
    std::wstring* folder_;
    std::unique_ptr<AddAnyType> own_;
    size_t file_ = 0;
};

int addsWaiting = 0; // MediaAddsWait alive

// Adds whose files are opened first, on a thread of their own, one add at a time in the order
// asked: the window goes on meanwhile (a recording of an hour takes a second or more to open
// on a busy machine). The add itself is then made here, on the window thread, from what the
// opening found: its sections made, its warnings and errors shown and the step recorded as
// before, under the engine's holds.
class OpenedAdds : public QObject {
public:
    explicit OpenedAdds(QObject* parent) : QObject(parent) {
        poll_.setInterval(15);
        connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
    }
    ~OpenedAdds() override {
        if (worker_.joinable()) worker_.join();
    }
    OpenedAdds(const OpenedAdds&) = delete;
    OpenedAdds& operator=(const OpenedAdds&) = delete;

    void Ask(std::vector<std::wstring> files, PreparedMedia::As as, std::function<void()> add) {
        asked_.push_back({std::move(files), as, std::move(add), project_});
        if (!worker_.joinable() && !adding_) StartNext();
    }
    [[nodiscard]] bool Pending() const noexcept { return !asked_.empty() || adding_; }
    // The project is closed (New, Open, exit): what was asked for it is not added to the next.
    void Forget() noexcept { ++project_; }

private:
    struct Asked {
        std::vector<std::wstring> files;
        PreparedMedia::As as;
        std::function<void()> add;
        unsigned project;
    };

    void StartNext() {
        if (asked_.empty()) {
            poll_.stop();
            return;
        }
        opened_ = std::make_unique<PreparedMedia>();
        done_.store(false, std::memory_order_relaxed);
        worker_ = std::thread(
            [this, files = asked_.front().files, as = asked_.front().as, media = opened_.get()] {
                for (const std::wstring& file : files)
                    media->Open(file, as);
                done_.store(true, std::memory_order_release);
            });
        poll_.start();
    }
    void Poll() {
        // An add's message box runs the event loop: the next add waits for it, as adds wait
        // for an open or a fuse that runs it.
        if (adding_ || addsWaiting > 0 || !worker_.joinable() ||
            !done_.load(std::memory_order_acquire))
            return;
        // Its work is done: the window does not wait for its last steps.
        JoinLater(std::move(worker_));
        Asked asked = std::move(asked_.front());
        asked_.pop_front();
        const std::unique_ptr<PreparedMedia> media = std::move(opened_);
        if (asked.project != project_) {
            StartNext();
            return;
        }
        adding_ = true;
        try {
            PreparedMedia::Use use(*media);
            asked.add();
        } catch (...) {
        }
        adding_ = false;
        StartNext();
    }

    std::deque<Asked> asked_;
    std::unique_ptr<PreparedMedia> opened_;
    std::thread worker_;
    std::atomic<bool> done_{false};
    bool adding_ = false;
    unsigned project_ = 0;
    QTimer poll_;
};

QPointer<OpenedAdds> openedAdds;

// Asks for an add after its files are opened; without a main window it is made at once.
void AddWhenOpened(std::vector<std::wstring> files, PreparedMedia::As as,
                   std::function<void()> add) {
    if (!openedAdds && MainForm) openedAdds = new OpenedAdds(MainForm);
    if (!openedAdds) {
        add();
        return;
    }
    openedAdds->Ask(std::move(files), as, std::move(add));
}

// The track if it is still in the project, else null.
Track* StillThere(Track* track) {
    const auto& list = TrackList();
    return std::find(list.begin(), list.end(), track) != list.end() ? track : nullptr;
}

// Adds the files as one step through the add edit and lays the rows out.
Ticks AddFiles(Edits::MediaAdd add) {
    const size_t tracks = TrackList().size();
    const Ticks end = Edits::AddMedia(std::move(add));
    if (MainForm && TrackList().size() != tracks) MainForm->LayoutTrackRows();
    return end;
}

// Runs the open dialog of an add command and adds the chosen files in order, as one step, once
// they are opened; `after` follows the add.
void AddFilesFromDialog(TCMMainForm& form, std::shared_ptr<AddType> kind, PreparedMedia::As as,
                        bool atMouse, const std::function<void()>& after) {
    const QStringList files = RunOpenFilesDialog(&form, QStringLiteral("Add File To Track"),
                                                 QString::fromStdWString(*kind->Folder),
                                                 QString::fromStdWString(kind->Filter));
    if (files.isEmpty()) return;
    *kind->Folder = QFileInfo(files.front()).absolutePath().toStdWString() + L"/";
    std::vector<std::wstring> names;
    for (const QString& f : files)
        names.push_back(f.toStdWString());
    Track* track = SelectedTrack();
    const Ticks time = atMouse ? HereTime(form) : -1;
    AddWhenOpened(names, as, [kind, names, track, time, atMouse, after] {
        // Named after the kind the last file left: "Add Audio" once a video brought its sound.
        FileMaker maker(names, kind.get());
        Edits::MediaAdd add;
        add.maker = &maker;
        add.track = StillThere(track) ? track : SelectedTrack();
        add.time = time;
        add.chain = atMouse;
        AddFiles(std::move(add));
        after();
    });
}

void AddGenerated(TCMMainForm& form, std::unique_ptr<Section> section) {
    Track* track = SelectedTrack();
    if (!track || !section) return;
    Edits::AddSectionAtEnd(track, std::move(section));
    form.UpdateStatus();
}

void AddSpeech(TCMMainForm& form) {
    auto speech = std::make_unique<SpeechSection>();
    if (!speech->EditNew()) return;
    AddGenerated(form, std::move(speech));
}

bool CarriesFiles(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile()) return true;
    return false;
}

// The track row under a point of the track box's viewport; null below the last row.
Track* TrackAt(TCMMainForm& form, QPoint viewportPoint) {
    const int y = viewportPoint.y() + form.TrackBox->verticalScrollBar()->value();
    const auto& rows = TrackRows().empty() ? TrackList() : TrackRows();
    float top = 0;
    for (Track* t : rows) {
        const float height = t->height > 0 ? t->height : float(TrackHeight);
        const float rowTop = t->top > 0 ? t->top : top;
        if (y >= rowTop && y < rowTop + height) return t;
        top = rowTop + height;
    }
    return nullptr;
}

// Accepts files from file managers anywhere over the track view and drops them where they
// land: on a row's header (the cursor or the track end), on a row's content (the time under
// the pointer) or below the rows (a new track).
class DropTarget : public QObject {
public:
    explicit DropTarget(TCMMainForm& form) : QObject(&form), form_(form) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDropEvent*>(event);
            if (CarriesFiles(e->mimeData())) {
                e->setDropAction(Qt::LinkAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (!CarriesFiles(e->mimeData())) return true;
            std::vector<std::wstring> names;
            for (const QUrl& u : e->mimeData()->urls())
                if (u.isLocalFile()) names.push_back(u.toLocalFile().toStdWString());
            const QPoint inView = e->position().toPoint();
            const QPoint at =
                form_.TrackBox->viewport()->mapFrom(static_cast<QWidget*>(form_.TrackView), inView);
            e->setDropAction(Qt::LinkAction);
            e->accept();
            Track* track = TrackAt(form_, at);
            // On a row: its header takes the marker or the track end, its content the time
            // under the pointer. Below the rows: the time under the pointer as it is, so that
            // left of the timeline's start the new track takes the marker as a header does.
            const Ticks under = XToTime(float(at.x() - int(HeaderWidth())));
            Ticks time = !track                        ? under
                         : at.x() < int(HeaderWidth()) ? Ticks(-1)
                                                       : std::max<Ticks>(0, under);
            // Dropped on the edit marker's line: onto the track under it, at the marker.
            if (QWidget* marker = EditMarkerLine();
                marker && marker->isVisible() && marker->geometry().contains(inView)) {
                track = HitTestTimeline(QPointF(form_.TrackView->mapToGlobal(inView)));
                time = GetCursorRange().start;
            }
            // The drop finishes first; a dropped project may ask questions, dropped media is
            // opened before it is added.
            const auto drop = [this, track, time, names] {
                DropFiles(StillThere(track), time, names);
                form_.UpdateStatus();
                form_.UpdateCommandStates();
            };
            if (LowerExtension(names.front()) == L".clipmere")
                QTimer::singleShot(0, &form_, drop);
            else
                AddWhenOpened(names, PreparedMedia::As::Any, drop);
            return true;
        }
        default:
            return false;
        }
    }

private:
    TCMMainForm& form_;
};

} // namespace

Ticks AddMediaFiles(const std::wstring& file, Ticks start) {
    AddAnyType kind(&Places().mediaFolder);
    FileMaker maker({file}, &kind);
    Edits::MediaAdd add;
    add.maker = &maker;
    add.track = SelectedTrack();
    add.time = start;
    return AddFiles(std::move(add));
}

void AddRecordedFiles(const std::vector<std::wstring>& files) {
    AddWhenOpened(files, PreparedMedia::As::Any, [files] {
        for (const auto& file : files)
            AddMediaFiles(file, -1);
        if (MainForm) {
            MainForm->UpdateStatus();
            MainForm->UpdateCommandStates();
        }
    });
}

void ForgetMediaAdds() {
    if (openedAdds) openedAdds->Forget();
}

void EndMediaAdds() {
    // (The opening uses the file libraries the window frees after this.)
    delete openedAdds.data();
}

MediaAddsWait::MediaAddsWait() noexcept {
    ++addsWaiting;
}

MediaAddsWait::~MediaAddsWait() {
    --addsWaiting;
}

bool MediaAddsPending() {
    return openedAdds && openedAdds->Pending();
}

void JoinLater(std::thread thread) {
    struct Kept {
        std::vector<std::thread> threads;
        ~Kept() {
            for (std::thread& t : threads)
                t.join();
        }
    };
    static Kept kept;
    for (std::thread& t : kept.threads)
        t.join();
    kept.threads.clear();
    if (thread.joinable()) kept.threads.push_back(std::move(thread));
}

void DropFiles(Track* track, Ticks start, const std::vector<std::wstring>& names) {
    if (names.empty() || !MainForm) return;
    TCMMainForm& form = *MainForm;
    if (LowerExtension(names.front()) == L".clipmere") {
        if (form.FormCloseQuery()) form.OpenProject(names.front());
        return;
    }
    // A fresh kind for each file.
    FileMaker maker(names, nullptr, &Places().mediaFolder);
    maker.caption_ = L"Drop Files";
    Edits::MediaAdd add;
    add.maker = &maker;
    add.track = track;
    add.time = start;
    add.chain = true;
    AddFiles(std::move(add));
}

void InstallMediaCommands(TCMMainForm& form) {
    auto after = [&form] {
        form.UpdateStatus();
        form.UpdateCommandStates();
    };
    // The open dialogs run from the event loop, so a screen reader's press returns at once;
    // the chosen files are added once they are opened.
    using As = PreparedMedia::As;
    auto add = [&form, after](std::function<std::shared_ptr<AddType>()> kind, As as, bool atMouse) {
        return [&form, after, kind = std::move(kind), as, atMouse] {
            QTimer::singleShot(0, &form, [&form, after, kind, as, atMouse] {
                AddFilesFromDialog(form, kind(), as, atMouse, after);
                after();
            });
        };
    };
    const auto any = [] { return std::make_shared<AddAnyType>(&Places().mediaFolder); };
    const auto video = [] {
        return std::make_shared<AddVideoType>(kVideoFilesFilter + L"|" + kAllFilesFilter, L"Video",
                                              &Places().videoFolder);
    };
    const auto audio = [] {
        return std::make_shared<AddAudioType>(kAudioFilesFilter + L"|" + kAllFilesFilter, L"Audio",
                                              &Places().audioFolder);
    };
    const auto image = [] {
        return std::make_shared<AddImageType>(kImageFilesFilter + L"|" + kAllFilesFilter, L"Image",
                                              &Places().imageFolder);
    };
    form.SetHandler(QStringLiteral("ActionTrackAddFile"), add(any, As::Any, false));
    form.SetHandler(QStringLiteral("ActionTrackAddFileHere"), add(any, As::Any, true));
    form.SetHandler(QStringLiteral("ActionTrackAddVideo"), add(video, As::Video, false));
    form.SetHandler(QStringLiteral("ActionTrackAddAudio"), add(audio, As::Audio, false));
    form.SetHandler(QStringLiteral("ActionTrackAddImage"), add(image, As::Image, false));
    form.SetHandler(QStringLiteral("ActionTrackAddSpeech"), [&form, after] {
        QTimer::singleShot(0, &form, [&form, after] {
            AddSpeech(form);
            after();
        });
    });

    auto* drops = new DropTarget(form);
    form.TrackView->setAcceptDrops(true);
    form.TrackView->installEventFilter(drops);
}
