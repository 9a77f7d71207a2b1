// The model's host as the editor implements it.
#include "captions/ui/captioneditor.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progressform.h"
#include "project/audiosection.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/speechsection.h"
#include "shell/dialogs/overlayform.h"
#include "shell/dialogs/sectionoptionsform.h"
#include "shell/filedialogs.h"
#include "shell/mainform.h"
#include "shell/modelhost.h"
#include "shell/options.h"
#include "shell/timeline/sectionframe.h"
#include "shell/timeline/trackframe.h"
#include "shell/videoform.h"

#include <QAction>
#include <QApplication>

namespace {

// The progress window of speaking a long text into memory (adding, editing or reading a speech
// section); Cancel ends the speaking.
class SpeechProgressWindow : public SpeechProgress {
public:
    SpeechProgressWindow() : form_(nullptr) {}
    ~SpeechProgressWindow() override { form_.End(); }
    void Show(const std::wstring& caption, double total) override {
        form_.setWindowTitle(QString::fromStdWString(caption));
        // A total of zero or less becomes 1.0, so the form always has a positive range: 0 gives
        // 1.0, 250 stays 250.
        form_.Total = total > 0 ? total : 1.0;
        form_.Begin();
        // Handles the events already queued, so the window can appear before the caller goes on
        // with its long work. Other event handlers may therefore run inside Show.
        QApplication::processEvents();
    }
    bool SetProgress(double value) override { return form_.SetProgress(value); }
    void Hide() override { form_.End(); }

private:
    // Held by value, so the form lives exactly as long as this object; the destructor ends it
    // first, also when the owner drops the object without calling Hide.
    TProgressForm form_;
};

} // namespace

std::unique_ptr<SpeechProgress> ShellModelHost::CreateSpeechProgress() {
    return std::make_unique<SpeechProgressWindow>();
}

// The leading :: picks the free function. Without it the name would find this member again and the
// call would recurse without end; the same holds for the other forwarders here that share their
// target's name.
void ShellModelHost::ShowError(const std::wstring& text) {
    ::ShowError(text);
}
void ShellModelHost::ShowWarning(const std::wstring& text) {
    ::ShowWarning(text);
}
void ShellModelHost::ShowInformation(const std::wstring& text) {
    ::ShowInformation(text);
}
int ShellModelHost::AskYesNo(const std::wstring& text) {
    return ::AskYesNo(text);
}
int ShellModelHost::AskYesNoCancel(const std::wstring& text) {
    return ::AskYesNoCancel(text);
}
Ticks ShellModelHost::SnapToGrid(Ticks t) {
    return ::SnapToGrid(t);
}

// Frames start hidden; a section frame joins its row when the section is placed in it, a row
// joins the track box when the track is laid out.
std::unique_ptr<SectionFrame> ShellModelHost::CreateSectionFrame(Section& section) {
    return std::make_unique<TSectionFrame>(nullptr, section);
}

std::unique_ptr<TrackHeader> ShellModelHost::CreateTrackHeader(Track& track, bool vertical) {
    // Without a main window the row is still built, with a null box.
    QWidget* box = MainForm ? MainForm->TrackContent : nullptr;
    // Typed as the base so that both branches fit. The return converts it to a TrackHeader
    // pointer, through which the caller later deletes the row.
    std::unique_ptr<TTrackFrame> frame;
    if (vertical)
        frame = std::make_unique<TVerticalTrackFrame>(box, track);
    else
        frame = std::make_unique<TTrackFrame>(box, track, false);
    frame->hide();
    return frame;
}

namespace {
// "Undo " + the newest record's name ("Undo " alone without one); the hint names it in
// parentheses, directly after the hint's own text.
void SetCaption(const char* action, const char* hint, const char* verb, const std::wstring& name) {
    // A caption set while there is no main window is dropped, not kept for later; an unknown
    // action name is likewise ignored.
    if (!MainForm) return;
    QAction* a = MainForm->Action(QString::fromLatin1(action));
    if (!a) return;
    const QString n = QString::fromStdWString(name);
    // With the name "Move", the undo text is "Undo Move", the status tip "Undoes the last
    // change(Move)" and the tool tip "Undo Move - Undoes the last change(Move)".
    a->setText(QString::fromLatin1(verb) + n);
    a->setStatusTip(QString::fromLatin1(hint) +
                    (n.isEmpty() ? QString() : QLatin1Char('(') + n + QLatin1Char(')')));
    // Must come last, since it reads back the text and status tip just set. Trimming drops the
    // trailing space of a bare "Undo ", giving "Undo - Undoes the last change".
    a->setToolTip(a->text().trimmed() + QStringLiteral(" - ") + a->statusTip());
}
ShellModelHost& TheHost() {
    // Built on the first call and kept until the program exits, so the pointers handed out at
    // installation stay valid.
    static ShellModelHost host;
    return host;
}
} // namespace

void ShellModelHost::SetUndoCaption(const std::wstring& name) {
    SetCaption("ActionUndo", "Undoes the last change", "Undo ", name);
}
void ShellModelHost::SetRedoCaption(const std::wstring& name) {
    SetCaption("ActionRedo", "Redoes the last change", "Redo ", name);
}

std::unique_ptr<AudioSectionOptionsDialog>
ShellModelHost::CreateAudioSectionOptions(AudioSection& section) {
    return MakeAudioSectionOptions(section);
}
std::unique_ptr<SpeechSectionOptionsDialog>
ShellModelHost::CreateSpeechSectionOptions(SpeechSection& section) {
    return MakeSpeechSectionOptions(section);
}
std::unique_ptr<OverlayOptionsDialog>
ShellModelHost::CreateOverlayOptions(OverlaySection& section) {
    return MakeOverlayOptions(section);
}

// Images share the overlay dialog's interface; only the maker differs.
std::unique_ptr<OverlayOptionsDialog> ShellModelHost::CreateImageOptions(ImageSection& section) {
    return MakeImageOptions(section);
}

std::unique_ptr<VideoSectionOptionsDialog>
ShellModelHost::CreateVideoSectionOptions(VideoSection& section) {
    return MakeVideoSectionOptions(section);
}

std::unique_ptr<CaptionOptionsDialog>
ShellModelHost::CreateCaptionOptions(CaptionSection& section) {
    return MakeCaptionEditor(section);
}

bool ShellModelHost::ChooseFolder(const std::wstring& caption, const std::wstring& startFolder,
                                  const std::wstring& preset, std::wstring& chosen) {
    const QString folder =
        RunFolderDialog(MainForm, QString::fromStdWString(caption),
                        QString::fromStdWString(startFolder), QString::fromStdWString(preset));
    // An empty path counts as no choice: the result is false and chosen keeps its former value.
    if (folder.isEmpty()) return false;
    chosen = folder.toStdWString();
    return true;
}

void ShellModelHost::ShowTrimPreview(const QImage* picture, const Drag* drag, bool leftEdge) {
    ::ShowTrimPreview(picture, drag, leftEdge);
}

// One object serves both roles, so the engine's services and the user interface share the same
// host.
void InstallShellModelHost() {
    SetEngineServices(&TheHost());
    SetUserInterface(&TheHost());
}
// Clears both pointers in the reverse order of installation. The host itself is not destroyed, so
// installing again reuses it.
void RemoveShellModelHost() {
    SetUserInterface(nullptr);
    SetEngineServices(nullptr);
}
