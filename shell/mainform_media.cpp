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
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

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

// Adds the files as one step through the add edit and lays the rows out.
Ticks AddFiles(Edits::MediaAdd add) {
    const size_t tracks = TrackList().size();
    const Ticks end = Edits::AddMedia(std::move(add));
    if (MainForm && TrackList().size() != tracks) MainForm->LayoutTrackRows();
    return end;
}

// Runs the open dialog of an add command and adds the chosen files in order, as one step.
void AddFilesFromDialog(TCMMainForm& form, AddType& kind, bool atMouse) {
    const QStringList files = RunOpenFilesDialog(&form, QStringLiteral("Add File To Track"),
                                                 QString::fromStdWString(*kind.Folder),
                                                 QString::fromStdWString(kind.Filter));
    if (files.isEmpty()) return;
    *kind.Folder = QFileInfo(files.front()).absolutePath().toStdWString() + L"/";
    std::vector<std::wstring> names;
    for (const QString& f : files)
        names.push_back(f.toStdWString());
    // Named after the kind the last file left: "Add Audio" once a video brought its sound.
    FileMaker maker(std::move(names), &kind);
    Edits::MediaAdd add;
    add.maker = &maker;
    add.track = SelectedTrack();
    add.time = atMouse ? HereTime(form) : -1;
    add.chain = atMouse;
    AddFiles(std::move(add));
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
            // The drop finishes first; a dropped project may ask questions.
            QTimer::singleShot(0, &form_, [this, track, time, names] {
                const auto& list = TrackList();
                Track* still =
                    std::find(list.begin(), list.end(), track) != list.end() ? track : nullptr;
                DropFiles(still, time, names);
                form_.UpdateStatus();
                form_.UpdateCommandStates();
            });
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
    // The open dialogs run from the event loop, so a screen reader's press returns at once.
    auto later = [&form, after](std::function<void()> f) {
        return [&form, after, f = std::move(f)] {
            QTimer::singleShot(0, &form, [f, after] {
                f();
                after();
            });
        };
    };
    form.SetHandler(QStringLiteral("ActionTrackAddFile"), later([&form] {
                        AddAnyType kind(&Places().mediaFolder);
                        AddFilesFromDialog(form, kind, false);
                    }));
    form.SetHandler(QStringLiteral("ActionTrackAddFileHere"), later([&form] {
                        AddAnyType kind(&Places().mediaFolder);
                        AddFilesFromDialog(form, kind, true);
                    }));
    form.SetHandler(QStringLiteral("ActionTrackAddVideo"), later([&form] {
                        AddVideoType kind(kVideoFilesFilter + L"|" + kAllFilesFilter, L"Video",
                                          &Places().videoFolder);
                        AddFilesFromDialog(form, kind, false);
                    }));
    form.SetHandler(QStringLiteral("ActionTrackAddAudio"), later([&form] {
                        AddAudioType kind(kAudioFilesFilter + L"|" + kAllFilesFilter, L"Audio",
                                          &Places().audioFolder);
                        AddFilesFromDialog(form, kind, false);
                    }));
    form.SetHandler(QStringLiteral("ActionTrackAddImage"), later([&form] {
                        AddImageType kind(kImageFilesFilter + L"|" + kAllFilesFilter, L"Image",
                                          &Places().imageFolder);
                        AddFilesFromDialog(form, kind, false);
                    }));
    form.SetHandler(QStringLiteral("ActionTrackAddSpeech"), later([&form] { AddSpeech(form); }));

    auto* drops = new DropTarget(form);
    form.TrackView->setAcceptDrops(true);
    form.TrackView->installEventFilter(drops);
}
