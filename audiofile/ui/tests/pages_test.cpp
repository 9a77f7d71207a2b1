// The options pages and the configuration dialog of the audio file library, offscreen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audiofile/formats/mpeg.h"
#include "audiofile/formats/raw.h"
#include "audiofile/manager.h"
#include "audiofile/options.h"
#include "audiofile/registry.h"
#include "audiofile/settings.h"
#include "audiofile/ui/audiopages.h"
#include "platform/base/text.h"
#include "testsupport/support.h"

namespace {

namespace fs = std::filesystem;

// Runs the option pages, the configuration dialog and the plug-in question box against real Qt
// widgets. PagesTest creates the application, installs the page makers and captures messages in a
// shared list; ConfigureTest adds a temporary settings store. Page tests change controls, call
// Apply and compare the settings object behind the page. Modal windows block their caller, so
// their tests queue a timer that operates the window from inside its event loop.
void EnsureApp() {
    // QApplication keeps references to argc and argv, so they must outlive this function. The
    // application itself is created once and shared by all tests of the process.
    static int argc = 1;
    static char name[] = "audiofile_ui_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// Pairs of message text and warning flag in the order shown; SetUp empties the list before each
// test.
std::vector<std::pair<QString, bool>> messages;
void Capture(QWidget*, const QString& text, bool warning) {
    messages.emplace_back(text, warning);
}

class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        InstallAudioLibraryPages();
        SetAudioPageMessageHandler(Capture);
        messages.clear();
    }
    // Null puts the default message box back, so the capture does not outlast the test.
    void TearDown() override { SetAudioPageMessageHandler(nullptr); }
};

// Both casts are unchecked: the page must be one made for raw attributes.
TRawForm* RawForm(Bbase::Page* page) {
    return static_cast<TRawForm*>(static_cast<BXAudioPage*>(page)->PageForm());
}

TEST_F(PagesTest, RawPageShowsTheFormatAndClosesIntoItsOwnersSlot) {
    RawFormat format;
    format.encoding = RawFormat::Pcm;
    format.bits = 24;
    format.rate = 50; // below the box's minimum
    format.channels = 2;
    format.isSigned = true;
    format.bigEndian = true;
    format.headerBytes = 12;
    Bbase::Page* slot = nullptr;
    // The form keeps a reference to format and the page keeps the address of slot, so both must
    // outlive the page.
    slot = NewRawPage(nullptr, &slot, format);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Flags(), 0x8000000);
    EXPECT_EQ(slot->HelpPage(), nullptr);
    EXPECT_EQ(slot->Width(), 334);
    EXPECT_EQ(slot->Height(), 189);
    TRawForm* form = RawForm(slot);
    EXPECT_EQ(form->windowTitle(), "Custom Raw Attributes");
    EXPECT_TRUE(form->isHidden());
    // A rate of 50 lies below the minimum of 100, so Fill shows the default 44100 instead of
    // clamping to 100.
    EXPECT_EQ(form->Rate->value(), 44100);
    EXPECT_EQ(form->Bits->currentText(), "24");
    EXPECT_EQ(form->Channels->value(), 2);
    EXPECT_EQ(form->SkipBytes->value(), 12);
    // 24-bit PCM is always signed, so the box is disabled.
    EXPECT_FALSE(form->Unsigned->isEnabled());
    EXPECT_TRUE(form->BigEndian->isChecked());

    // Narrower than the host's area: centred; the page keeps its size.
    slot->Place(534, 300);
    // (534 - 334) / 2 = 100.
    EXPECT_EQ(form->x(), 100);
    EXPECT_EQ(slot->Width(), 334);
    slot->Show();
    EXPECT_FALSE(form->isHidden());
    slot->Hide();
    EXPECT_TRUE(form->isHidden());

    slot->Close();
    // Close cleared the variable through the address given to NewRawPage.
    EXPECT_EQ(slot, nullptr);
}

// A settings stream over a byte vector.
class BytesStream : public Bbase::SettingsStream {
public:
    std::vector<uint8_t> bytes;
    // Offset of the next unread byte.
    size_t pos = 0;
    bool Transfer(void* buffer, int n) override {
        // A read past the end fails whole: nothing is copied and the position stays.
        if (pos + size_t(n) > bytes.size()) return false;
        std::memcpy(buffer, bytes.data() + pos, size_t(n));
        pos += size_t(n);
        return true;
    }
};

TEST_F(PagesTest, RawModuleOffersOnePageOverItsFormatRefreshedByLoadedSettings) {
    auto raw = std::make_unique<Raw>();
    raw->Current().rate = 22050;
    raw->Current().bits = 16;
    Bbase::Page* page = raw->CreatePage();
    ASSERT_NE(page, nullptr);
    // While the page is open, CreatePage returns the same one.
    EXPECT_EQ(raw->CreatePage(), page);
    TRawForm* form = RawForm(page);
    EXPECT_EQ(form->Rate->value(), 22050);

    // Loaded settings show on the page at once: version 1, encoding PCM, 8000 Hz, 2 channels,
    // 8 bits, signed, little endian, flags, 7 header bytes.
    BytesStream in;
    // Appends a number as four bytes, lowest first: 8000 is 0x1F40 and becomes 40 1F 00 00.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            in.bytes.push_back(uint8_t(v >> (8 * i)));
    };
    for (uint32_t v : {1u, 0u, 8000u, 2u, 8u})
        u32(v);
    // Signedness and byte order take a single byte each, unlike the 32-bit numbers around them.
    in.bytes.push_back(1);
    in.bytes.push_back(0);
    u32(0x14);
    u32(7);
    ASSERT_TRUE(raw->LoadSettings(&in));
    // Neither Fill nor UpdateControls is called by the test: LoadSettings itself must have
    // refreshed the open form.
    EXPECT_EQ(form->Rate->value(), 8000);
    EXPECT_EQ(form->Channels->value(), 2);
    EXPECT_EQ(form->SkipBytes->value(), 7);

    // Closing the page clears the module's slot: the next CreatePage makes a new one.
    page->Close();
    Bbase::Page* again = raw->CreatePage();
    ASSERT_NE(again, nullptr);
    // The module closes its page when it goes (the sanitizer build sees a leak otherwise).
    raw.reset();
}

TEST_F(PagesTest, RawEncodingsChooseBitsAndCheckBoxes) {
    RawFormat format;
    format.bits = 16;
    Bbase::Page* slot = nullptr;
    slot = NewRawPage(nullptr, &slot, format);
    TRawForm* form = RawForm(slot);
    // Checked in advance so that the first case, which hides the box, also proves that hiding
    // clears it.
    form->Unsigned->setChecked(true);

    struct Case {
        int encoding;
        bool bitsShown;
        QStringList bits;
        bool unsignedShown;
        bool bigEndianShown;
        int flags;
        int storedBits; // without a Bits choice: the encoding's bytes per sample / 8
    };
    // The two text encodings carry the FlagsCoded bits on top of 0x10, giving 0x38. PCM stands
    // last because the checks after the loop go on from its state.
    const Case cases[] = {
        {RawFormat::ALaw, false, {}, false, false, 0x10, 0},
        {RawFormat::AsciiFloat, false, {}, false, false, 0x38, 1},
        {RawFormat::AsciiInt16, false, {}, false, false, 0x38, 1},
        {RawFormat::IeeeFloat, true, {"32", "64"}, false, true, 0x10, 32},
        {RawFormat::Pcm, true, {"8", "12", "16", "24", "32"}, true, true, 0x10, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // Set before each switch, so an encoding without a byte order has something to clear.
        form->BigEndian->setChecked(true);
        form->Encoding->setCurrentIndex(c.encoding);
        EXPECT_EQ(form->Bits->isHidden(), !c.bitsShown);
        QStringList items;
        for (int i = 0; i < form->Bits->count(); ++i)
            items << form->Bits->itemText(i);
        EXPECT_EQ(items, c.bits);
        EXPECT_EQ(form->Unsigned->isHidden(), !c.unsignedShown);
        EXPECT_EQ(form->BigEndian->isHidden(), !c.bigEndianShown);
        EXPECT_TRUE(c.unsignedShown || !form->Unsigned->isChecked());
        EXPECT_TRUE(c.bigEndianShown || !form->BigEndian->isChecked());
        // Apply runs Validate, which writes the controls into format; the expectations below read
        // that object, not the widgets.
        ASSERT_TRUE(slot->Apply());
        EXPECT_EQ(format.encoding, c.encoding);
        EXPECT_EQ(format.Flags(), c.flags);
        EXPECT_EQ(format.bits, c.storedBits);
    }
    // PCM selects 16 bits; 8 bits has no byte order, 24 and 32 bits are always signed.
    EXPECT_EQ(form->Bits->currentText(), "16");
    form->Unsigned->setChecked(true);
    form->Bits->setCurrentText("8");
    EXPECT_FALSE(form->BigEndian->isEnabled());
    EXPECT_FALSE(form->BigEndian->isChecked());
    // Unsigned stayed checked through the 8-bit choice, so it is the switch to 32 bits that clears
    // it.
    form->Bits->setCurrentText("32");
    EXPECT_FALSE(form->Unsigned->isEnabled());
    EXPECT_FALSE(form->Unsigned->isChecked());
    EXPECT_TRUE(form->BigEndian->isEnabled());
    form->BigEndian->setChecked(true);
    form->Rate->setValue(22050);
    form->Channels->setValue(1);
    form->SkipBytes->setValue(44);
    ASSERT_TRUE(slot->Apply());
    EXPECT_EQ(format.bits, 32);
    EXPECT_TRUE(format.isSigned);
    EXPECT_TRUE(format.bigEndian);
    EXPECT_EQ(format.rate, 22050);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.headerBytes, 44);
    // The owner's new settings reach the page.
    format.encoding = RawFormat::MuLaw;
    // Changing format does not touch the widgets by itself; this call makes the form read it
    // again.
    UpdatePageControls(slot);
    EXPECT_EQ(form->Encoding->currentText(), QString::fromUtf8("µ-Law"));
    ASSERT_TRUE(slot->Apply());
    // µ-Law uses one byte per sample, and 1 / 8 is 0 in integer division.
    EXPECT_EQ(format.bits, 0);
    slot->Close();
}

// As with RawForm, the casts are unchecked and need a page made by NewMP3Page.
TMP3Form* Mp3Form(Bbase::Page* page) {
    return static_cast<TMP3Form*>(static_cast<BXAudioPage*>(page)->PageForm());
}

TEST_F(PagesTest, Mp3PageFillsFromTheSettingsAndStoresThem) {
    Mp3Settings settings;
    settings.rate = 22050;
    settings.bitRate = 64000;
    settings.maxBitRate = 128000;
    settings.flags = Mp3Settings::FlagVbr;
    settings.vbrQuality = 4;
    settings.channelMode = 3;
    settings.headerFlags = Mp3Settings::Crc | Mp3Settings::Original;
    Bbase::Page* slot = nullptr;
    slot = NewMP3Page(nullptr, &slot, settings);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->Flags(), 0x8000004);
    EXPECT_STREQ(slot->HelpPage(), L"MP3Attributes.html");
    TMP3Form* form = Mp3Form(slot);
    EXPECT_EQ(form->windowTitle(), "MP3");
    EXPECT_EQ(form->Rate->currentText(), "22050");
    EXPECT_EQ(form->Bitrate->count(), 14);
    EXPECT_EQ(form->Bitrate->itemText(0), "160000"); // MPEG-2 tops out at 160 kbit/s
    EXPECT_EQ(form->Bitrate->currentText(), "64000");
    EXPECT_EQ(form->MaxRate->currentText(), "128000");
    EXPECT_TRUE(form->MaxRate->isEnabled());
    // Item 0 means constant bit rate, so quality 4 is item 5.
    EXPECT_EQ(form->VBRMode->currentIndex(), 5);
    EXPECT_EQ(form->Channel->currentIndex(), 3);
    EXPECT_TRUE(form->Crc->isChecked());
    EXPECT_FALSE(form->Private->isChecked());

    // A sampling rate of the other MPEG version keeps what its list still has.
    form->Rate->setCurrentText("44100");
    EXPECT_EQ(form->Bitrate->itemText(0), "320000");
    EXPECT_EQ(form->Bitrate->itemText(13), "32000");
    // 64000 and 128000 are in the lists of both sampling rates, so both choices survive the
    // rebuild.
    EXPECT_EQ(form->Bitrate->currentText(), "64000");
    EXPECT_EQ(form->MaxRate->currentText(), "128000");

    form->VBRMode->setCurrentIndex(0);
    EXPECT_FALSE(form->MaxRate->isEnabled());
    EXPECT_FALSE(form->To->isEnabled());
    // Choosing constant bit rate copied the minimum into the disabled box, replacing 128000.
    EXPECT_EQ(form->MaxRate->currentText(), "64000");
    form->Private->setChecked(true);
    ASSERT_TRUE(slot->Apply());
    EXPECT_EQ(settings.rate, 44100);
    EXPECT_EQ(settings.bitRate, 64000);
    EXPECT_EQ(settings.maxBitRate, 64000);
    EXPECT_EQ(settings.flags & Mp3Settings::FlagVbr, 0);
    EXPECT_EQ(settings.vbrQuality, 0);
    // Crc and Original came from the initial settings and pass through the form unchanged; Private
    // was added by the click above.
    EXPECT_EQ(settings.headerFlags,
              Mp3Settings::Private | Mp3Settings::Crc | Mp3Settings::Original);
    EXPECT_TRUE(messages.empty());
    slot->Close();
}

TEST_F(PagesTest, Mp3PageRefusesAMaximumBelowTheMinimum) {
    Mp3Settings settings;
    Bbase::Page* slot = nullptr;
    slot = NewMP3Page(nullptr, &slot, settings);
    TMP3Form* form = Mp3Form(slot);
    // Item 3 selects variable bit rate with quality 2. Without it Validate would not compare the
    // two bit rates.
    form->VBRMode->setCurrentIndex(3);
    form->Bitrate->setCurrentText("192000");
    form->MaxRate->setCurrentText("128000");
    // A copy from before Apply, to show that the refusal left the stored minimum alone.
    Mp3Settings before = settings;
    EXPECT_FALSE(slot->Apply());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Bitrate minimum exceeds maximum.");
    EXPECT_TRUE(messages[0].second);
    EXPECT_EQ(settings.bitRate, before.bitRate);

    form->MaxRate->setCurrentText("256000");
    // The same page accepts once the maximum is raised, so a refusal leaves it usable.
    ASSERT_TRUE(slot->Apply());
    EXPECT_EQ(settings.flags & Mp3Settings::FlagVbr, Mp3Settings::FlagVbr);
    EXPECT_EQ(settings.vbrQuality, 2);
    EXPECT_EQ(settings.maxBitRate, 256000);
    slot->Close();
}

// The page offers exactly the bit rates the MPEG format writes, highest first, for every
// sampling rate it lists: 8-12 kHz (MPEG-2.5) stop at 64 kbps.
TEST_F(PagesTest, Mp3BitratesAreTheFormatsForEveryRate) {
    // Only the indexes 1 to 14 carry a bit rate; 0 and 15 on either side give 0.
    EXPECT_EQ(MpegBitrateForIndex(44100, 0), 0);
    EXPECT_EQ(MpegBitrateForIndex(44100, 15), 0);
    Mp3Settings settings;
    Bbase::Page* slot = nullptr;
    slot = NewMP3Page(nullptr, &slot, settings);
    ASSERT_NE(slot, nullptr);
    TMP3Form* form = Mp3Form(slot);
    ASSERT_GT(form->Rate->count(), 0);
    for (int r = 0; r < form->Rate->count(); ++r) {
        // Changing the index runs RateChanged, which rebuilds both lists. If the row is already
        // current, the lists from the first Fill are the right ones.
        form->Rate->setCurrentIndex(r);
        const int rate = form->Rate->currentText().toInt();
        // The six are 160, 144, 128, 112, 96 and 80 kbps, so 14 - 6 = 8 items are left.
        const int skipped = rate < 16000 ? 6 : 0; // 160 down to 80 kbps
        for (QComboBox* box : {form->Bitrate, form->MaxRate}) {
            ASSERT_EQ(box->count(), 14 - skipped) << rate;
            // Item 0 is table index 1 at the higher rates, and 0 + 1 + 6 = 7 below 16000 Hz.
            for (int i = 0; i < box->count(); ++i)
                EXPECT_EQ(box->itemText(i).toInt(), MpegBitrateForIndex(rate, i + 1 + skipped))
                    << rate;
            EXPECT_EQ(box->itemText(0).toInt(), MpegHighestBitrate(rate)) << rate;
        }
    }
    slot->Close();
}

// Both pages keep their 334 x 189 size and every control on them at least its own smallest
// size: nothing is squeezed or cut off.
TEST_F(PagesTest, EveryControlFitsOnThePage) {
    RawFormat raw;
    Mp3Settings mp3;
    Bbase::Page* rawSlot = nullptr;
    rawSlot = NewRawPage(nullptr, &rawSlot, raw);
    Bbase::Page* mp3Slot = nullptr;
    mp3Slot = NewMP3Page(nullptr, &mp3Slot, mp3);
    for (Bbase::Page* page : {rawSlot, mp3Slot}) {
        QWidget* form = page->Form();
        SCOPED_TRACE(form->windowTitle().toStdString());
        page->Show();
        // Applies the layout at once, so the sizes measured below are final without running an
        // event loop.
        form->layout()->activate();
        EXPECT_EQ(page->Width(), 334);
        EXPECT_EQ(page->Height(), 189);
        for (QWidget* w : form->findChildren<QWidget*>()) {
            // Skips controls the form hides for its current choice and children that are windows
            // of their own, such as the lists of drop-downs.
            if (!w->isVisibleTo(form) || w->isWindow()) continue;
            // The inner edit of a spin box is drawn by the box, in the box's frame.
            if (qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
            const QSize least = w->minimumSizeHint();
            EXPECT_GE(w->height(), least.height())
                << w->metaObject()->className() << " " << w->objectName().toStdString();
            EXPECT_GE(w->width(), least.width())
                << w->metaObject()->className() << " " << w->objectName().toStdString();
            // Mapped to the form because the check boxes of the MPEG group have positions relative
            // to the group, not the page.
            const QRect inForm(w->mapTo(form, QPoint(0, 0)), w->size());
            EXPECT_TRUE(form->rect().contains(inForm)) << w->objectName().toStdString();
        }
    }
    rawSlot->Close();
    mp3Slot->Close();
}

// Floating-point data always offers its byte order, whatever PCM sample size came before.
TEST_F(PagesTest, IeeeFloatAfterEightBitPcmOffersTheByteOrder) {
    RawFormat format;
    format.bits = 8;
    Bbase::Page* slot = nullptr;
    slot = NewRawPage(nullptr, &slot, format);
    TRawForm* form = RawForm(slot);
    EXPECT_FALSE(form->BigEndian->isEnabled()); // 8-bit PCM has no byte order
    // The switch has to enable the box again, since 8-bit PCM left it disabled.
    form->Encoding->setCurrentIndex(RawFormat::IeeeFloat);
    EXPECT_FALSE(form->BigEndian->isHidden());
    EXPECT_TRUE(form->BigEndian->isEnabled());
    form->BigEndian->setChecked(true);
    ASSERT_TRUE(slot->Apply());
    EXPECT_TRUE(format.bigEndian);
    // The 8 bits are not carried over: the list for floating point starts at 32.
    EXPECT_EQ(format.bits, 32);
    slot->Close();
}

TEST_F(PagesTest, PageSurvivesItsFormBeingDestroyedByTheHost) {
    RawFormat format;
    Bbase::Page* slot = nullptr;
    slot = NewRawPage(nullptr, &slot, format);
    {
        QWidget host;
        // The host now owns the form and destroys it at the end of the block, which sets the
        // page's QPointer to null.
        slot->Form()->setParent(&host);
    }
    EXPECT_EQ(slot->Form(), nullptr);
    // With no form left there is nothing to check: Apply succeeds and the width reads 0.
    EXPECT_TRUE(slot->Apply());
    EXPECT_EQ(slot->Width(), 0);
    // Closing still clears the slot, and deleting the null form pointer does nothing.
    slot->Close();
    EXPECT_EQ(slot, nullptr);
}

// The configuration dialog edits the process-wide settings and saves them to the store.
class ConfigureTest : public PagesTest {
protected:
    void SetUp() override {
        // The base comes first for the application and the message capture; then the store is
        // pointed at a fresh file and the settings go back to their defaults.
        PagesTest::SetUp();
        std::ofstream(dir_ / "settings.xml") << "<ClipmereRegistry/>";
        BXRegistry::ResetForTesting(Text::FromUtf8((dir_ / "settings.xml").string()));
        LibrarySettings() = AudioLibrarySettings();
    }
    void TearDown() override {
        BXRegistry::ResetForTesting(L"");
        // The settings are process-wide, so values changed here would reach later tests.
        LibrarySettings() = AudioLibrarySettings();
        PagesTest::TearDown();
    }
    // Runs the built-in module's configure callback, changing the dialog with `edit` and
    // pressing OK (or Cancel).
    template <class Edit> int RunDialog(Edit edit, bool ok) {
        // Queued before the blocking call below, so it fires inside the dialog's event loop.
        // Capturing by reference works because RunDialog is still waiting on the stack at that
        // moment.
        QTimer::singleShot(0, [&] {
            auto* form = dynamic_cast<TAudioLibraryForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            edit(*form);
            ok ? form->accept() : form->reject();
        });
        // Comes back after the timer has closed the dialog; 1 asks for a restart, 0 does not.
        return GetBuiltInAudioInterface()->configure(nullptr);
    }
    // Declared before dir_, whose initializer reads its path.
    testsupport::TempDir temp_{"clipmere-ui"};
    fs::path dir_ = temp_.Path();
};

TEST_F(ConfigureTest, OkSavesTheSettingsAndCancelKeepsThem) {
    // The edit really unchecks the box, so the value kept below shows that Cancel skipped Store.
    EXPECT_EQ(RunDialog([](TAudioLibraryForm& f) { f.DirectShow->setChecked(false); }, false), 0);
    EXPECT_TRUE(LibrarySettings().directShowDecoders);

    EXPECT_EQ(RunDialog(
                  [](TAudioLibraryForm& f) {
                      EXPECT_EQ(f.SystemAvoid->text().toStdWString(),
                                AudioLibrarySettings::DefaultSystemAvoid());
                      f.DirectShow->setChecked(false);
                      f.SystemAvoid->setText(".ogg");
                      f.Dither->setChecked(true);
                      f.JointStereo->setChecked(true);
                  },
                  true),
              0);
    EXPECT_TRUE(messages.empty());
    // Throws away the values in memory, so those checked after loading can only come from the
    // saved store.
    LibrarySettings() = AudioLibrarySettings();
    LoadAudioLibrarySettings();
    EXPECT_FALSE(LibrarySettings().directShowDecoders);
    EXPECT_EQ(LibrarySettings().systemAvoid, L".ogg");
    EXPECT_EQ(LibrarySettings().dither, 1);
    EXPECT_TRUE(LibrarySettings().mp3JointStereo);

    // Switching joint stereo off needs a restart.
    EXPECT_EQ(RunDialog([](TAudioLibraryForm& f) { f.JointStereo->setChecked(false); }, true), 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Please restart program to use the new settings.");
    // The restart notice is an information message, not a warning.
    EXPECT_FALSE(messages[0].second);
}

} // namespace

// The question box the library lends plug-ins answers as the user does: Yes clicked, Enter on
// the default No, Escape for Cancel; it shows the caption, the text and the question icon.
TEST_F(PagesTest, PluginsAskThroughTheLibrarysQuestionBox) {
    const Bap::HostServices* services = AudioHostServices();
    ASSERT_NE(services, nullptr);
    ASSERT_NE(services->askYesNoCancel, nullptr);
    const struct {
        int key;
        int answer;
    } cases[] = {{Qt::Key_Y, Bap::AnswerYes},
                 {Qt::Key_Return, Bap::AnswerNo},
                 {Qt::Key_Escape, Bap::AnswerCancel}};
    for (const auto& c : cases) {
        // Filled in by the timer while the question call blocks, and checked after it returns.
        QString title, text;
        bool question = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            text = box->text();
            question = box->icon() == QMessageBox::Question;
            // Here the key only marks the case: Yes is pressed through its button, while the other
            // two cases send a real key event.
            if (c.key == Qt::Key_Y) {
                box->button(QMessageBox::Yes)->click();
                return;
            }
            // Enter activates the default button, which must be No, and Escape activates Cancel.
            // Sending the event straight to the box avoids depending on the window focus.
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            QApplication::sendEvent(box, &press);
        });
        // The null parent is fine, since the installed function ignores that argument.
        EXPECT_EQ(services->askYesNoCancel(nullptr, L"Go on?", L"FLAC Setup"), c.answer) << c.key;
        EXPECT_EQ(title, "FLAC Setup");
        EXPECT_EQ(text, "Go on?");
        EXPECT_TRUE(question);
    }
}

// What a screen reader says of the pages and the dialog: every control that takes the focus has
// a name (the caption beside it, without its colon) and a role that says what it is.
TEST_F(PagesTest, EveryControlReadsANameAndARole) {
    RawFormat raw;
    Mp3Settings mp3;
    // Built directly, without a page and so without Fill: the names checked here come from the
    // constructors.
    TRawForm rawForm(raw);
    TMP3Form mp3Form(mp3);
    TAudioLibraryForm dialog;
    // Each form comes with a few controls, by object name, and the exact name expected for them.
    // The loop checks all other focusable controls only for having some name and role.
    const std::pair<QWidget*, std::vector<std::pair<const char*, const char*>>> cases[] = {
        {&rawForm, {{"Encoding", "Encoding"}, {"Rate", "Sample rate"}, {"Bits", "Bits"}}},
        {&mp3Form, {{"Bitrate", "Bitrate range"}, {"MaxRate", "Highest bit rate"}}},
        {&dialog, {{"SystemAvoid", "Never decode through the system"}}},
    };
    for (const auto& [form, names] : cases) {
        int controls = 0;
        for (QWidget* w : form->findChildren<QWidget*>()) {
            if (w->focusPolicy() == Qt::NoFocus || w->isWindow()) continue;
            // Widgets tied by a focus proxy are one stop for the keyboard user: the inner part, or
            // the one passing its focus on, needs no name of its own.
            if (w->parentWidget() && w->parentWidget()->focusProxy() == w) continue;
            if (w->focusProxy()) continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr);
            ++controls;
            // A drop-down reads its current item as its name on Linux: what it is comes from
            // its label or its description.
            const bool dropDown = qobject_cast<QComboBox*>(w) != nullptr;
            const QString name = dropDown ? w->accessibleName() : a->text(QAccessible::Name);
            EXPECT_FALSE(name.isEmpty())
                << form->windowTitle().toStdString() << ": " << w->metaObject()->className();
            // The colon belongs to the visible caption and must not be read out.
            EXPECT_FALSE(name.endsWith(u':'));
            if (dropDown) {
                EXPECT_TRUE(!a->relations(QAccessible::Label).isEmpty() ||
                            !w->accessibleDescription().isEmpty())
                    << w->objectName().toStdString();
            }
            // Client is the generic role of a widget that does not say what it is.
            EXPECT_NE(a->role(), QAccessible::Client) << w->metaObject()->className();
        }
        // Guards against the filters above skipping everything, which would let the loop pass
        // without checking a control.
        EXPECT_GE(controls, 4) << form->windowTitle().toStdString();
        for (const auto& [object, name] : names) {
            auto* w = form->findChild<QWidget*>(QString::fromLatin1(object));
            ASSERT_NE(w, nullptr) << object;
            const QString read =
                qobject_cast<QComboBox*>(w)
                    ? w->accessibleName()
                    : QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
            EXPECT_EQ(read, QString::fromLatin1(name));
        }
    }
}
