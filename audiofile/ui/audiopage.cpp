// The page base, the page object and the makers handed to the audio file library.
#include "audiofile/formats/raw.h"
#include "audiofile/manager.h"
#include "audiofile/ui/audiopages.h"
#include "platform/ui/msgbox.h"

namespace {

// Connects the option pages to the audio library: InstallAudioLibraryPages hands over the maker
// functions and the question box, and the makers wrap a settings form in a BXAudioPage. The page
// forwards showing, placing, refreshing and Apply to its form through a QPointer, so these calls
// do nothing or give a neutral answer once the form is gone. Messages of the pages pass through
// one replaceable handler.
void DefaultMessage(QWidget* /*parent*/, const QString& text, bool warning) {
    if (warning)
        ShowWarning(text.toStdWString());
    else
        ShowInformation(text.toStdWString());
}

AudioPageMessageHandler messageHandler = DefaultMessage;

Bbase::Page* MakeRawPage(BXAudio* owner, Bbase::Page** slot, RawFormat* format) {
    if (!format) return nullptr;
    return new BXAudioPage(owner, slot, new TRawForm(*format), 0x8000000, nullptr);
}

Bbase::Page* MakeMp3Page(BXAudio* owner, Bbase::Page** slot, Mp3Settings* settings) {
    if (!settings) return nullptr;
    return new BXAudioPage(owner, slot, new TMP3Form(*settings), 0x8000004, L"MP3Attributes.html");
}

// A null page, or one of another class, fails the cast and is left alone.
void UpdateControls(Bbase::Page* page) {
    if (auto* p = dynamic_cast<BXAudioPage*>(page)) p->UpdateControls();
}

bool Configure(QWidget* parent) {
    return ConfigureAudioLibraryDialog(parent);
}

// The question box plug-ins ask through (they link no user-interface library): the program's
// message box, over the active window and kept on its screen, with No as the default answer.
int AskYesNoCancel(void* /*parent*/, const wchar_t* text, const wchar_t* caption) {
    if (!text) return Bap::AnswerNone;
    switch (ShowMessageDialog(text, MsgKind::Confirmation, MsgButtons::YesNoCancel,
                              caption ? caption : L"", MsgResult::No)) {
    case MsgResult::Yes:
        return Bap::AnswerYes;
    case MsgResult::No:
        return Bap::AnswerNo;
    default:
        return Bap::AnswerCancel;
    }
}

// The library is given the address of this table, so it has static lifetime instead of being a
// local of the installer.
const Bap::HostServices kHostServices{Bap::HostServicesVersion, AskYesNoCancel};

} // namespace

void InstallAudioLibraryPages() {
    AudioPageMakers makers;
    makers.newRawPage = MakeRawPage;
    makers.newMp3Page = MakeMp3Page;
    makers.updateControls = UpdateControls;
    makers.configure = Configure;
    SetAudioPageMakers(makers);
    SetAudioHostServices(&kHostServices);
}

void SetAudioPageMessageHandler(AudioPageMessageHandler handler) {
    // Null restores the default, so messageHandler is never null and can be called unchecked.
    messageHandler = handler ? handler : DefaultMessage;
}

void ShowAudioPageMessage(QWidget* parent, const QString& text, bool warning) {
    messageHandler(parent, text, warning);
}

// ---- TAudioPageForm ------------------------------------------------------------------------

TAudioPageForm::TAudioPageForm(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint) {
    setProperty("style", QStringLiteral("backgroundstyle"));
    setFixedSize(334, 189);
    move(0, 0);
    setVisible(false);
}

// ---- BXAudioPage ---------------------------------------------------------------------------

BXAudioPage::BXAudioPage(BXAudio* owner, Bbase::Page** slot, TAudioPageForm* form, int flags,
                         const wchar_t* helpPage)
    : owner_(owner), form_(form), flags_(flags), helpPage_(helpPage), slot_(slot) {
    // Fill is virtual: it runs here, after the derived form is fully constructed, so the form's
    // own override is reached.
    if (form_) form_->Fill();
}

BXAudioPage::~BXAudioPage() {
    // The host may have destroyed the form with its own dialog already.
    delete form_.data();
}

void BXAudioPage::Close() {
    // The slot is cleared only while it still names this page. The page then deletes itself, so it
    // must come from new and must not be used after Close.
    if (slot_ && *slot_ == this) *slot_ = nullptr;
    delete this;
}

QWidget* BXAudioPage::Form() {
    return form_.data();
}

void BXAudioPage::Show() {
    if (form_) form_->show();
}

void BXAudioPage::Hide() {
    if (form_) form_->hide();
}

bool BXAudioPage::Apply() {
    return form_ ? form_->Validate() : true;
}

void BXAudioPage::Place(int width, int height) {
    if (!form_) return;
    if (flags_ & FlagFill) {
        form_->setFixedSize(width, height);
    } else if (form_->width() < width) {
        // Only x changes: a 334 wide form in a 534 wide area moves to (534 - 334) / 2 = 100. A
        // form at least as wide as the area stays where it is.
        form_->move((width - form_->width()) / 2, form_->y());
    }
}

int BXAudioPage::Width() const {
    return form_ ? form_->width() : 0;
}

int BXAudioPage::Height() const {
    return form_ ? form_->height() : 0;
}

void BXAudioPage::UpdateControls() {
    if (form_) form_->Fill();
}
