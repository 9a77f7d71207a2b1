// The settings dialogs and commands, offscreen: each dialog's design, its checks and messages,
// and the project change of an OK as one undo step whose Undo gives back the saved text.
#include "audiofile/plugin/bap.h"
#include "audiofile/timetext.h"
#include "captions/captionsection.h"
#include "captions/ui/captionform.h"
#include "effects/audioeffect.h"
#include "effects/effectlist.h"
#include "platform/base/text.h"
#include "platform/ui/colourcombo.h"
#include "platform/ui/widgetkit.h"
#include "playback/fuse.h"
#include "playback/playback_settings.h"
#include "playback/render.h"
#include "playback/ui/playback_options_form.h"
#include "project/audiosection.h"
#include "project/edits/sections.h"
#include "project/edits/settings.h"
#include "project/edits/tracks.h"
#include "project/host.h"
#include "project/model.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/projectfile.h"
#include "project/section.h"
#include "project/selection.h"
#include "project/speechengine.h"
#include "project/speechsection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/undo.h"
#include "shell/dialogs/audiosettingsform.h"
#include "shell/dialogs/collectform.h"
#include "shell/dialogs/gridform.h"
#include "shell/dialogs/moveform.h"
#include "shell/dialogs/overlayform.h"
#include "shell/dialogs/projectoptionsform.h"
#include "shell/dialogs/sectionoptionsform.h"
#include "shell/dialogs/snapshotform.h"
#include "shell/dialogs/trackoptionsform.h"
#include "shell/filedialogs.h"
#include "shell/maincommands.h"
#include "shell/mainform.h"
#include "shell/mainform_settings.h"
#include "shell/options.h"
#include "shell/videoform.h"
#include "shelltest.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ResetSettingsStore();
        boxes = std::make_unique<BoxRecorder>(MsgResult::Ok);
        GetMainForm();
        boxes->boxes.clear();
    }
    void TearDown() override {
        FreeMainForm();
        boxes.reset();
    }

    // A sox-made sine of the given length and channels.
    std::wstring Sox(const fs::path& path, double seconds, int channels = 2) {
        fs::create_directories(path.parent_path());
        EXPECT_EQ(testsupport::Tool({"sox", "-n", "-r", "44100", "-c", std::to_string(channels),
                                     "-b", "16", path.string(), "synth", std::to_string(seconds),
                                     "sine", "440"}),
                  0);
        return path.wstring();
    }
    AudioSection* AddAudio(const std::wstring& file, Ticks start, Track* track = nullptr) {
        if (!track) track = TrackList().front();
        auto* s = new AudioSection(file, L"");
        track->InsertSection(s, start);
        return s;
    }
    std::string Text() { return ProjectToText(); }
    // Runs `body` on the modal dialog that `open` shows, then closes it with OK.
    template <class Open, class Body> void WithModal(Open open, Body body) {
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<TBaseForm*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            body(*dialog);
        });
        open();
    }

    std::unique_ptr<BoxRecorder> boxes;
    testsupport::TempDir temp_{"cm_settings"};
    fs::path dir = temp_.Path();
};

// Shows the dialog and expects every visible label to have room for its whole text.
void ExpectLabelsFit(QWidget& form) {
    form.show();
    QApplication::processEvents();
    for (QLabel* l : form.findChildren<QLabel*>()) {
        if (!l->isVisibleTo(&form) || l->wordWrap() || l->text().isEmpty()) continue;
        EXPECT_GE(l->width(), l->minimumSizeHint().width())
            << form.windowTitle().toStdString() << ": " << l->text().toStdString();
    }
    // Radio buttons and check boxes show their whole caption and do not overlap.
    for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(&form) ||
            (!qobject_cast<QRadioButton*>(b) && !qobject_cast<QCheckBox*>(b)))
            continue;
        EXPECT_GE(b->width(), b->minimumSizeHint().width())
            << form.windowTitle().toStdString() << ": " << b->text().toStdString();
        EXPECT_GE(b->height(), b->minimumSizeHint().height() - 2) // a pixel or two of padding
            << form.windowTitle().toStdString() << ": " << b->text().toStdString();
    }
    form.hide();
}

// Every control a user reaches has a name a screen reader can read. On Linux Qt reads a combo
// box's current item as its name, so the screen reader takes the caption from the label
// relation, or from the description: a box with a caption on screen is labelled by it, and one
// whose items say what it is (no caption) carries its name as its description.
void ExpectNamedControls(QWidget& form) {
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&form) || w->focusPolicy() == Qt::NoFocus) continue;
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        const std::string name = w->objectName().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(button->text().isEmpty() && w->accessibleName().isEmpty()) << name;
            continue;
        }
        EXPECT_FALSE(w->accessibleName().isEmpty()) << name;
        if (qobject_cast<QComboBox*>(w)) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            ASSERT_NE(a, nullptr) << name;
            // Readers that announce only a drop-down's name and value hear its description.
            EXPECT_FALSE(w->accessibleDescription().isEmpty()) << name << " reads its value only";
            if (a->relations(QAccessible::Label).isEmpty()) {
                EXPECT_EQ(w->accessibleDescription(), w->accessibleName())
                    << name << " has neither a label nor its own name";
            }
        }
    }
}

} // namespace

// What a window manager's title bar spends beside the title: icon, buttons and margins.
constexpr int kTitleBarChrome = 170;

TEST_F(SettingsTest, DialogDesigns) {
    const Bbase::Owned<Bap::AudioFile> audioWriter(CreateAudioFuseWriter(L"x.wav"));
    ASSERT_TRUE(audioWriter);
    auto* speech = new SpeechSection();
    TrackList().front()->InsertSection(speech, 0);
    struct Row {
        std::unique_ptr<TBaseForm> form;
        const char* title;
        const char* help;
        QSize size;
    };
    Row rows[] = {
        {std::make_unique<TProjectOptionsForm>(MainForm),
         "Project Options",
         "OptionsProject.html",
         {260, 157}},
        {std::make_unique<TGridForm>(MainForm), "Grid Settings", "ViewGrid.html", {}},
        {std::make_unique<TMoveForm>(MainForm), "Move", "EditMove.html", {}},
        {std::make_unique<TMoveMarkerForm>(MainForm), "Move Marker", "EditMoveMarker.html", {}},
        // Its designed height; at least its designed width (checked below).
        {std::make_unique<TSpaceEquallyForm>(MainForm), "Space Equally", "EditSpacing.html", {}},
        {std::make_unique<TOverlayOptionsForm>(nullptr, MainForm),
         "Overlay Settings",
         "OptionsOverlay.html",
         {}},
        {std::make_unique<TTrackOptionsForm>(MainForm, nullptr),
         "Track Settings",
         "OptionsTrack.html",
         {298, 126}},
        {std::make_unique<TCollectForm>(MainForm),
         "Collect All Files In Project",
         "FileCollect.html",
         {}},
        {std::make_unique<TAudioSettingsForm>(MainForm, *audioWriter),
         "Audio Settings",
         "FuseToAudioFile.html",
         {420, 420}},
        {std::make_unique<TSnapshotSettingsForm>(MainForm),
         "Snapshot Settings",
         "FuseToSnapshot.html",
         {446, 388}},
        {std::make_unique<TSpeechSectionOptionsForm>(*speech, MainForm),
         "Speech Section Settings",
         "OptionsSpeech.html",
         {421, 578}},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(r.form->windowTitle(), QString::fromLatin1(r.title));
        EXPECT_EQ(r.form->HelpKey(), QString::fromLatin1(r.help));
        EXPECT_TRUE(fs::exists(fs::path(CLIPMERE_SHELL_TEST_DIR) / ".." / "help" / r.help))
            << r.help;
        if (r.size.isValid()) {
            EXPECT_EQ(r.form->size(), r.size);
        }
        ExpectNamedControls(*r.form);
        ExpectLabelsFit(*r.form);
        // Room for the whole title beside a window manager's icon and buttons.
        QFont caption = QApplication::font();
        caption.setBold(true);
        // Project Options keeps its designed 260 px, where a title bar may shorten the title.
        if (std::string(r.title) != "Project Options") {
            EXPECT_GE(r.form->width(),
                      QFontMetrics(caption).horizontalAdvance(r.form->windowTitle()) +
                          kTitleBarChrome);
        }
        // The focus starts on the dialog's first field, not on OK.
        r.form->show();
        QApplication::processEvents();
        ExpectNoOverlaps(*r.form);
        QWidget* focus = r.form->focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(r.form->Body()->isAncestorOf(focus)) << focus->objectName().toStdString();
        r.form->hide();
    }
    // Space Equally is as high as designed (279 x 111) and wider only by what its mode captions
    // and the longest time need: a time cut at its left would read as another one.
    TSpaceEquallyForm space(MainForm);
    EXPECT_EQ(space.height(), 111);
    EXPECT_GE(space.width(), 279);
    space.show();
    QApplication::processEvents();
    for (const Ticks t : {Ticks(12) * 10'000'000, Ticks(3604) * 10'000'000, TimelineEnd - 1}) {
        const QString text = Q(TicksToText(t, -5));
        space.Time->setText(text);
        const auto caret = [&] {
            return space.Time->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
        };
        space.Time->home(false);
        const int first = caret();
        space.Time->end(false);
        EXPECT_EQ(caret() - first, space.Time->fontMetrics().horizontalAdvance(text))
            << text.toStdString() << " does not show whole";
    }
    space.hide();

    // Tab leaves the Collect list at once: the arrows walk its rows, not Tab its cells.
    TCollectForm collect(MainForm);
    collect.Files->setRowCount(2);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            collect.Files->setItem(row, column, new QTableWidgetItem(QStringLiteral("x")));
    collect.show();
    QApplication::processEvents();
    collect.Files->setFocus();
    collect.Files->setCurrentCell(0, 0);
    QTest::keyClick(collect.Files, Qt::Key_Tab);
    EXPECT_NE(collect.focusWidget(), collect.Files);
    collect.hide();

    TOverlayOptionsForm overlay(nullptr, MainForm);
    EXPECT_EQ(overlay.Title->text(), QStringLiteral("Overlay"));
    EXPECT_EQ(overlay.X->value(), 960);
    EXPECT_EQ(overlay.Y->value(), 540);
    EXPECT_EQ(overlay.Colour->Colour(), 0xFFFFFF00u);

    // The section settings' rows: 25 px high, 5 px apart from a 5 px margin.
    TVideoSectionOptionsForm section(*speech, MainForm);
    section.show();
    QApplication::processEvents();
    EXPECT_EQ(section.size(), QSize(421, 186));
    ExpectNoOverlaps(section);
    const std::pair<QWidget*, int> tops[] = {
        {section.File, 5},   {section.Title, 35},    {section.From, 65},   {section.RangeAll, 65},
        {section.Speed, 95}, {section.SpeedBar, 95}, {section.Colour, 125}};
    for (const auto& [control, top] : tops) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(control->mapTo(&section, QPoint(0, 0)).y(), top);
        EXPECT_EQ(control->height(), 25);
    }
    section.hide();

    // The speech dialog at its 421 x 578: the memo 147 px and the mixer 121 px high, every
    // row below the one before it and the last above the buttons.
    TSpeechSectionOptionsForm talk(*speech, MainForm);
    talk.show();
    QApplication::processEvents();
    EXPECT_EQ(talk.size(), QSize(421, 578));
    EXPECT_EQ(talk.Text->height(), 147);
    QWidget* mixer = talk.findChild<QScrollArea*>();
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->height(), 121);
    int bottom = 0;
    for (QWidget* w : {static_cast<QWidget*>(talk.ButtonPreview), static_cast<QWidget*>(talk.Text),
                       static_cast<QWidget*>(talk.Voice), static_cast<QWidget*>(talk.Rate),
                       static_cast<QWidget*>(talk.Pitch), static_cast<QWidget*>(talk.Decode),
                       static_cast<QWidget*>(talk.Title), static_cast<QWidget*>(talk.Speed),
                       static_cast<QWidget*>(talk.Colour), static_cast<QWidget*>(talk.Channels),
                       mixer, static_cast<QWidget*>(talk.OkButton())}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QRect r(w->mapTo(&talk, QPoint(0, 0)), w->size());
        EXPECT_GE(r.top(), bottom);
        EXPECT_LE(r.bottom(), talk.height() - 1);
        bottom = r.bottom() + 1;
    }
    for (QWidget* w : {static_cast<QWidget*>(talk.Voice), static_cast<QWidget*>(talk.Rate),
                       static_cast<QWidget*>(talk.Pitch)})
        EXPECT_EQ(w->height(), 25) << w->objectName().toStdString();
    talk.hide();
}

TEST_F(SettingsTest, SectionRangeChecksAndOneUndoStep) {
    AudioSection* s = AddAudio(Sox(dir / "a.wav", 4), 0);
    SelectionList().assign({s});
    const std::string before = Text();
    const Ticks length = s->MediaLength();
    {
        TAudioSectionOptionsForm form(*s, MainForm);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Audio Section Settings"));
        EXPECT_EQ(form.HelpKey(), QStringLiteral("OptionsAudio.html"));
        EXPECT_EQ(form.size(), QSize(421, 411));
        ExpectLabelsFit(form); // the channel names too
        form.show();
        QApplication::processEvents();
        ExpectNoOverlaps(form);
        form.hide();
        struct Case {
            QString from, to;
            const wchar_t* message;
        } cases[] = {
            {QStringLiteral("2"), QStringLiteral("2"), L"'From' time cannot be after 'To' time."},
            {QStringLiteral("0"), Q(TicksToPreciseText(length + 1)),
             L"'To' time cannot be beyond the length of the file."},
            {QStringLiteral("x"), QStringLiteral("2"), nullptr},
        };
        for (const Case& c : cases) {
            boxes->boxes.clear();
            form.From->setText(c.from);
            form.To->setText(c.to);
            form.done(TBaseForm::kResultOk);
            EXPECT_FALSE(form.result() == TBaseForm::kResultOk);
            ASSERT_EQ(boxes->boxes.size(), 1u) << c.from.toStdString();
            if (c.message)
                EXPECT_EQ(boxes->boxes[0].text, c.message);
            else
                EXPECT_NE(boxes->boxes[0].text.find(L"'From' entry error."), std::wstring::npos);
        }
        // The speed bar moves in steps of 10 %; the spin box moves the bar exactly.
        form.SpeedBar->setValue(155);
        EXPECT_DOUBLE_EQ(form.Speed->value(), 150);
        form.Speed->setValue(155);
        EXPECT_EQ(form.SpeedBar->value(), 155);
        // "All" fills the whole file; "Stereo" on a stereo file; clicks toggle a pair.
        form.RangeAllClick();
        EXPECT_EQ(form.To->text(), Q(TicksToPreciseText(length)));
        form.Channels->setCurrentIndex(5);
        form.ChannelsChange();
        EXPECT_EQ(form.Map.count, 16);
        form.ChannelMouseDown(false, 3); // no input selected: nothing
        EXPECT_EQ(form.Map.count, 16);
        form.ChannelMouseDown(true, 0);
        form.ChannelMouseDown(false, 3);
        EXPECT_EQ(form.Map.count, 15);
        EXPECT_EQ(form.Channels->currentIndex(), 0);
        form.Map.Clear();
        boxes->boxes.clear();
        form.done(TBaseForm::kResultOk);
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_EQ(boxes->boxes[0].text, L"At least one channel connections is required.");
    }
    // Through the section's own road: title, range and routing in one undo step.
    WithModal([&] { s->ShowOptions(); },
              [&](TBaseForm& d) {
                  auto& form = static_cast<TAudioSectionOptionsForm&>(d);
                  form.Title->setText(QStringLiteral("Renamed"));
                  form.From->setText(QStringLiteral("1"));
                  form.To->setText(QStringLiteral("3"));
                  form.Channels->setCurrentIndex(1);
                  form.ChannelsChange();
                  form.done(TBaseForm::kResultOk);
              });
    EXPECT_EQ(s->Name(), L"Renamed");
    EXPECT_EQ(s->From(), TicksPerSecond);
    EXPECT_EQ(s->To(), 3 * TicksPerSecond);
    EXPECT_NE(Text(), before);
    PerformUndo();
    EXPECT_EQ(Text(), before);
    EXPECT_FALSE(CanUndo());
}

// The presets connect only the channels the file has (a mono file's "Stereo" feeds its one
// channel to the three left outputs), and an eight-channel "All mono" fills all 64 pairs.
TEST_F(SettingsTest, ChannelPresetsFollowTheFilesChannels) {
    using Pairs = std::vector<std::pair<int, int>>;
    auto pairsOf = [](const ChannelMap& m) {
        Pairs out;
        for (int i = 0; i < m.count; ++i)
            out.emplace_back(m.pairs[i].input, m.pairs[i].output);
        return out;
    };
    AudioSection* mono = AddAudio(Sox(dir / "mono.wav", 1, 1), 0);
    AudioSection* eight = AddAudio(Sox(dir / "eight.wav", 1, 8), 5 * TicksPerSecond);
    struct Case {
        AudioSection* section;
        const char* preset;
        Pairs expected; // empty: see count
        int count;
    } cases[] = {
        {mono, "Straight through", {{0, 0}}, 1},
        {mono, "Stereo", {{0, 0}, {0, 4}, {0, 6}}, 3},
        {mono, "Right only", {}, 0},
        {mono, "All subwoofer", {{0, 3}}, 1},
        {eight, "All mono", {}, 64},
        {eight, "Stereo", {}, 18},
        {eight,
         "All side right",
         {{0, 7}, {1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}},
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        TAudioSectionOptionsForm form(*c.section, MainForm);
        const int index = form.Channels->findText(QString::fromLatin1(c.preset));
        ASSERT_GT(index, 0);
        form.Channels->setCurrentIndex(index);
        form.ChannelsChange();
        EXPECT_EQ(form.Map.count, c.count);
        if (!c.expected.empty()) {
            EXPECT_EQ(pairsOf(form.Map), c.expected);
        }
    }
    // Every input of the eight feeds every output once, in input then output order.
    TAudioSectionOptionsForm form(*eight, MainForm);
    form.Channels->setCurrentIndex(form.Channels->findText(QStringLiteral("All mono")));
    form.ChannelsChange();
    const Pairs all = pairsOf(form.Map);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(all[size_t(i)], std::make_pair(i / 8, i % 8)) << i;
}

// The connections are drawn on the black cross bar between the two channel bars: red with no
// input chosen, the chosen input's in sky blue and the others dark red.
TEST_F(SettingsTest, MixerDrawsConnectionsOnTheBlackCrossBar) {
    AudioSection* s = AddAudio(Sox(dir / "two.wav", 1, 2), 0);
    TAudioSectionOptionsForm form(*s, MainForm);
    form.show();
    QApplication::processEvents();
    form.Channels->setCurrentIndex(form.Channels->findText(QStringLiteral("Straight through")));
    form.ChannelsChange();
    QWidget* mixer = form.findChild<QWidget*>(QStringLiteral("ChannelMixer"));
    ASSERT_TRUE(mixer);
    const int mid = mixer->width() / 2;
    QWidget* in = mixer->findChild<QWidget*>(QStringLiteral("Input1"));
    QWidget* out = mixer->findChild<QWidget*>(QStringLiteral("Output1"));
    ASSERT_TRUE(in && out);
    auto look = [&] {
        QImage img(mixer->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        mixer->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return img;
    };
    auto near = [](QRgb got, QRgb want) {
        return std::abs(qRed(got) - qRed(want)) <= 40 &&
               std::abs(qGreen(got) - qGreen(want)) <= 40 &&
               std::abs(qBlue(got) - qBlue(want)) <= 40;
    };
    struct Case {
        int select; // input chosen first (-1: none)
        QRgb line0, line1;
    } cases[] = {{-1, 0xFFE00000, 0xFFE00000}, {0, 0xFF87CEEB, 0xFF600000}};
    for (const Case& c : cases) {
        if (c.select >= 0) form.ChannelMouseDown(true, c.select);
        const QImage img = look();
        EXPECT_TRUE(near(img.pixel(mid, 9), c.line0)) << std::hex << img.pixel(mid, 9);
        EXPECT_TRUE(near(img.pixel(mid, 29), c.line1)) << std::hex << img.pixel(mid, 29);
        // Away from the lines the field is black, right up to the input and output bars.
        EXPECT_EQ(img.pixel(mid, 70), qRgb(0, 0, 0));
        EXPECT_EQ(img.pixel(in->x() + 22, 150), qRgb(0, 0, 0));
        EXPECT_EQ(img.pixel(out->x() - 3, 150), qRgb(0, 0, 0));
    }
}

// Decoding points the section at the new Wave file at once, outside the undo history, and the
// change stays when the dialog is then cancelled; a cancelled save dialog changes nothing.
TEST_F(SettingsTest, DecodeToWaveRepointsTheSectionAndSurvivesCancel) {
    const fs::path flac = dir / "src" / "take.flac";
    fs::create_directories(flac.parent_path());
    ASSERT_EQ(testsupport::Tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", flac.string(),
                                 "synth", "1.5", "sine", "330"}),
              0);
    AudioSection* s = AddAudio(flac.wstring(), 0);
    SetModified(false);
    const fs::path target = dir / "out" / "decoded.wav";
    fs::create_directories(target.parent_path());
    QString askedFolder, askedFilter;
    bool cancel = true;
    SetFileDialogHookForTesting([&](const QString&, const QString& folder, const QString& filter) {
        askedFolder = folder;
        askedFilter = filter;
        return cancel ? QStringList() : QStringList{QString::fromStdString(target.string())};
    });
    for (bool cancelSave : {true, false}) {
        cancel = cancelSave;
        WithModal([&] { s->ShowOptions(); },
                  [&](TBaseForm& d) {
                      auto& form = static_cast<TAudioSectionOptionsForm&>(d);
                      ASSERT_TRUE(form.Decode->isEnabled());
                      QTest::mouseClick(form.Decode, Qt::LeftButton);
                      EXPECT_TRUE(form.isVisible()); // the dialog stays open
                      if (!cancelSave) {
                          EXPECT_EQ(form.File->text(), QString::fromStdString(target.string()));
                      }
                      form.done(TBaseForm::kResultCancel);
                  });
        EXPECT_EQ(askedFolder.toStdString(), flac.parent_path().string());
        EXPECT_EQ(askedFilter, QStringLiteral("Wave|*.wav"));
        EXPECT_EQ(s->FileName(), cancelSave ? flac.wstring() : target.wstring());
        EXPECT_EQ(IsModified(), !cancelSave);
        EXPECT_FALSE(CanUndo());
    }
    SetFileDialogHookForTesting(nullptr);
    // sox reads the written file as the same 1.5 s of stereo.
    EXPECT_EQ(testsupport::ToolOutput({"soxi", "-s", target.string()}),
              testsupport::ToolOutput({"soxi", "-s", flac.string()}));
    EXPECT_EQ(testsupport::ToolOutput({"soxi", "-c", target.string()}), "2\n");
    EXPECT_EQ(s->Channels(), 2);
    EXPECT_EQ(s->MediaLength(), SecondsToTicks(1.5));
}

// Snapshot Settings: the step buttons stay within the project, a typed time past its end moves
// nothing until OK, which warns and puts the end in, and the preview takes the chosen size.
TEST_F(SettingsTest, SnapshotStepsStayInTheProjectAndThePreviewTakesTheSize) {
    AddAudio(Sox(dir / "four.wav", 4), 0);
    TSnapshotSettingsForm form(MainForm);
    form.Timer.stop();
    struct Step {
        double from;
        QPushButton* button;
        const char* shown;
    } steps[] = {
        {4.0, form.Plus1, "00:00:04.000"}, {3.5, form.Plus1, "00:00:04.000"},
        {0.0, form.Minus, "00:00:00.000"}, {0.5, form.Minus1, "00:00:00.000"},
        {1.0, form.Plus, "00:00:01.010"},  {2.0, form.Minus1, "00:00:01.000"},
    };
    for (const Step& st : steps) {
        form.SetBarSeconds(st.from);
        QTest::mouseClick(st.button, Qt::LeftButton);
        EXPECT_EQ(form.Time->text(), QString::fromLatin1(st.shown))
            << st.from << " " << form.Time->text().toStdString();
    }
    form.SetBarSeconds(1.0);
    form.Time->setText(QStringLiteral("00:00:09.000"));
    EXPECT_DOUBLE_EQ(form.BarSeconds(), 1.0);
    form.Time->setText(QStringLiteral("00:00:02.500"));
    EXPECT_DOUBLE_EQ(form.BarSeconds(), 2.5);
    form.Time->setText(QStringLiteral("00:00:09.000"));
    boxes->boxes.clear();
    form.done(TBaseForm::kResultOk);
    EXPECT_NE(form.result(), TBaseForm::kResultOk);
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].kind, MsgKind::Warning);
    EXPECT_EQ(boxes->boxes[0].text, L"The snapshot time cannot be past the length of the project.");
    EXPECT_EQ(form.Time->text(), QStringLiteral("00:00:04.000"));

    // Sizes: a listed one, then "Custom" with its own row enabled only then.
    EXPECT_FALSE(form.CustomRow->isEnabled());
    form.Resolution->setCurrentText(QStringLiteral("3840 x 2160 (UHD 16:9)"));
    form.UpdateImage();
    EXPECT_EQ(form.Preview().size(), QSize(3840, 2160));
    form.Resolution->setCurrentIndex(0);
    EXPECT_TRUE(form.CustomRow->isEnabled());
    form.X->setValue(1000);
    form.Y->setValue(10);
    form.UpdateImage();
    EXPECT_EQ(form.Preview().size(), QSize(1000, 10));
}

// The routing as a screen reader reads it, in the audio and the speech dialog: each circle is a
// check box (an input checked while it is being connected, an output while it is connected to
// that input) whose description says what it is connected to; the mixer sums it all up. Space,
// a click and the accessible press all change the routing and what is read.
TEST_F(SettingsTest, ChannelRoutingReadsForScreenReaders) {
    AudioSection* audio = AddAudio(Sox(dir / "routing.wav", 1), 0);
    auto* speech = new SpeechSection();
    TrackList().front()->InsertSection(speech, 10 * TicksPerSecond);
    std::unique_ptr<TAudioSectionOptionsForm> forms[] = {
        std::make_unique<TAudioSectionOptionsForm>(*audio, MainForm),
        std::make_unique<TSpeechSectionOptionsForm>(*speech, MainForm)};
    for (auto& form : forms) {
        SCOPED_TRACE(form->windowTitle().toStdString());
        const bool stereo = form == forms[0]; // the speech section is mono
        form->show();
        QApplication::setActiveWindow(form.get());
        QWidget* mixer = form->findChild<QWidget*>(QStringLiteral("ChannelMixer"));
        ASSERT_TRUE(mixer);
        auto circle = [&](const char* name) {
            auto* c = mixer->findChild<QAbstractButton*>(QString::fromLatin1(name));
            EXPECT_TRUE(c) << name;
            return c;
        };
        struct Read {
            QString name, description;
            bool checked;
        };
        auto read = [&](const char* name) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(circle(name));
            EXPECT_EQ(a->role(), QAccessible::CheckBox) << name;
            return Read{a->text(QAccessible::Name), a->text(QAccessible::Description),
                        a->state().checked != 0};
        };
        auto expect = [&](const char* name, bool checked, const char* description) {
            const Read r = read(name);
            EXPECT_EQ(r.checked, checked) << name;
            EXPECT_EQ(r.description.toStdString(), description) << name;
        };

        form->Channels->setCurrentIndex(1); // "Straight through"
        form->ChannelsChange();
        EXPECT_EQ(read("Input1").name, QStringLiteral("Input (Front left) 1"));
        EXPECT_EQ(read("Output2").name, QStringLiteral("Output 2 (Front right)"));
        expect("Input1", false, "Feeds output 1 (Front left)");
        expect("Output1", false, "Fed by input 1 (Front left)");
        expect("Output2", false, stereo ? "Fed by input 2 (Front right)" : "Fed by no input");
        expect("Output3", false, "Fed by no input");
        const QString summary =
            QAccessible::queryAccessibleInterface(mixer)->text(QAccessible::Description);
        EXPECT_TRUE(summary.startsWith(QStringLiteral("Connections: input 1 to output 1")))
            << summary.toStdString();

        // Space on the first input chooses it: its outputs read checked.
        circle("Input1")->setFocus();
        QTest::keyClick(circle("Input1"), Qt::Key_Space);
        expect("Input1", true, "Feeds output 1 (Front left)");
        expect("Output1", true, "Fed by input 1 (Front left)");
        EXPECT_FALSE(read("Output2").checked);
        // The accessible press on the second output connects it.
        QAccessibleInterface* second = QAccessible::queryAccessibleInterface(circle("Output2"));
        ASSERT_TRUE(second->actionInterface());
        second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        for (int i = 0; i < 100 && !read("Output2").checked; ++i)
            QTest::qWait(20); // the press is a click animated for a moment
        expect("Input1", true, "Feeds output 1 (Front left), 2 (Front right)");
        EXPECT_TRUE(read("Output2").checked);
        EXPECT_TRUE(
            read("Output2").description.startsWith(QStringLiteral("Fed by input 1 (Front left)")));
        // A click takes it away again; a second press on the input lets it go.
        QTest::mouseClick(circle("Output2"), Qt::LeftButton);
        expect("Input1", true, "Feeds output 1 (Front left)");
        EXPECT_FALSE(read("Output2").checked);
        QTest::mouseClick(circle("Input1"), Qt::LeftButton);
        expect("Input1", false, "Feeds output 1 (Front left)");
        expect("Output1", false, "Fed by input 1 (Front left)");
        // An output pressed with no input chosen stays as it was.
        QTest::mouseClick(circle("Output3"), Qt::LeftButton);
        expect("Output3", false, "Fed by no input");
        // A screen reader's one action on a circle, Toggle, does what a click does: nothing
        // without a chosen input; with input 1 chosen it connects output 2 and, again, takes
        // it away; on the input it lets it go.
        auto toggle = [&](const char* name) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(circle(name));
            ASSERT_TRUE(a->actionInterface());
            EXPECT_TRUE(a->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::toggleAction()))
                << name;
            a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        };
        toggle("Output2");
        EXPECT_EQ(read("Output2").checked, false);
        EXPECT_LT(form->Map.Find(0, 1), 0);
        toggle("Input1");
        expect("Input1", true, "Feeds output 1 (Front left)");
        toggle("Output2");
        EXPECT_TRUE(read("Output2").checked);
        EXPECT_GE(form->Map.Find(0, 1), 0);
        expect("Input1", true, "Feeds output 1 (Front left), 2 (Front right)");
        toggle("Output2");
        EXPECT_FALSE(read("Output2").checked);
        EXPECT_LT(form->Map.Find(0, 1), 0);
        toggle("Input1");
        expect("Input1", false, "Feeds output 1 (Front left)");
        expect("Output1", false, "Fed by input 1 (Front left)");
        form->hide();
    }
}

// An engine with the voices a test gives, which "speaks aloud" as the test says, and services
// that make it (for the section's engine and the dialog's preview engine alike).
class ScriptedSpeech : public MemorySpeechEngine {
public:
    static inline std::vector<std::wstring> voices;
    static inline bool speaking = false;
    static inline int wordStart = 0, wordLength = 0, cancels = 0;
    static inline std::wstring spokenAloud, voiceSet;
    static inline double rateSet = 0, pitchSet = 0;
    std::wstring voice = voices.empty() ? std::wstring() : voices.front();
    const std::vector<std::wstring>& VoiceNames() const override { return voices; }
    const std::wstring& VoiceName() const override { return voice; }
    bool SetVoice(const std::wstring& name, double, double rate, double pitch) override {
        if (std::find(voices.begin(), voices.end(), name) == voices.end()) return false;
        voice = voiceSet = name;
        rateSet = rate;
        pitchSet = pitch;
        return true;
    }
    bool SpeakToMemory(const std::wstring&) override { return true; }
    bool SpeakAloud(const std::wstring& text) override {
        spokenAloud = text;
        speaking = true;
        return true;
    }
    bool IsSpeaking() override { return speaking; }
    int WordStart() const override { return wordStart; }
    int WordLength() const override { return wordLength; }
    void Cancel() override {
        ++cancels;
        speaking = false;
    }
};

class ScriptedSpeechServices : public EngineServices {
public:
    ScriptedSpeechServices() : old_(&Services()) { SetEngineServices(this); }
    ~ScriptedSpeechServices() override { SetEngineServices(old_); }
    std::unique_ptr<SpeechEngine> CreateSpeechEngine() override {
        return std::make_unique<ScriptedSpeech>();
    }

private:
    EngineServices* old_;
};

// Speech Section Settings without voices, with a stored voice that has gone, with a blank
// text, and through a preview: the rows lock while it speaks, the spoken word is selected, and
// the end of the speech (or Stop) gives the rows and the caret back.
TEST_F(SettingsTest, SpeechDialogVoicesBlankTextAndPreview) {
    ScriptedSpeechServices services;
    ScriptedSpeech::voices = {};
    auto* mute = new SpeechSection();
    TrackList().front()->InsertSection(mute, 0);
    {
        TSpeechSectionOptionsForm form(*mute, MainForm);
        EXPECT_FALSE(form.OkButton()->isEnabled());
        EXPECT_FALSE(form.ButtonPreview->isEnabled());
        EXPECT_EQ(form.Voice->currentIndex(), -1);
        form.done(TBaseForm::kResultCancel);
        EXPECT_EQ(form.result(), TBaseForm::kResultCancel);
    }
    ScriptedSpeech::voices = {L"Alpha", L"Beta"};
    auto* speech = new SpeechSection();
    TrackList().front()->InsertSection(speech, 20 * TicksPerSecond);
    static_cast<ScriptedSpeech&>(speech->Engine()).voice = L"Gone";
    TSpeechSectionOptionsForm form(*speech, MainForm);
    EXPECT_EQ(form.Voice->currentText(), QStringLiteral("Alpha"));
    EXPECT_TRUE(form.OkButton()->isEnabled());

    form.Text->setPlainText(QStringLiteral("  \n\t\n "));
    boxes->boxes.clear();
    form.done(TBaseForm::kResultOk);
    EXPECT_NE(form.result(), TBaseForm::kResultOk);
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text, L"Please enter some text.");

    form.Text->setPlainText(QStringLiteral("One two three"));
    form.Voice->setCurrentText(QStringLiteral("Beta"));
    form.Rate->setValue(3);
    form.Pitch->setValue(-5);
    QTest::mouseClick(form.ButtonPreview, Qt::LeftButton);
    EXPECT_TRUE(form.PreviewRunning());
    EXPECT_EQ(ScriptedSpeech::spokenAloud, L"One two three");
    EXPECT_EQ(ScriptedSpeech::voiceSet, L"Beta");
    EXPECT_EQ(ScriptedSpeech::rateSet, 3);
    EXPECT_EQ(ScriptedSpeech::pitchSet, -5);
    for (QWidget* row : {static_cast<QWidget*>(form.Voice), static_cast<QWidget*>(form.Rate),
                         static_cast<QWidget*>(form.PitchBar)})
        EXPECT_FALSE(row->isEnabled());
    ScriptedSpeech::wordStart = 4;
    ScriptedSpeech::wordLength = 3;
    form.Tick();
    EXPECT_EQ(form.Text->textCursor().selectedText(), QStringLiteral("two"));
    ScriptedSpeech::speaking = false; // the speech ends
    form.Tick();
    EXPECT_FALSE(form.PreviewRunning());
    EXPECT_TRUE(form.Voice->isEnabled());
    EXPECT_TRUE(form.Rate->isEnabled());
    EXPECT_FALSE(form.Text->textCursor().hasSelection());
    EXPECT_EQ(form.Text->textCursor().position(), 13);
    // Stop while it speaks cancels the preview.
    QTest::mouseClick(form.ButtonPreview, Qt::LeftButton);
    ASSERT_TRUE(form.PreviewRunning());
    const int cancels = ScriptedSpeech::cancels;
    QTest::mouseClick(form.ButtonPreview, Qt::LeftButton);
    EXPECT_FALSE(form.PreviewRunning());
    EXPECT_EQ(ScriptedSpeech::cancels, cancels + 1);
    EXPECT_TRUE(form.Pitch->isEnabled());
}

// Rate and pitch typed into the speech dialog are kept as the nearest whole numbers for both
// signs, through the section's own road (Section Settings), and OK without a change records no
// undo step, twice in a row.
TEST_F(SettingsTest, SpeechRateAndPitchTypedAreKeptAndAnUnchangedOkRecordsNothing) {
    auto* speech = new SpeechSection();
    TrackList().front()->InsertSection(speech, 0);
    if (std::as_const(*speech).Engine().VoiceNames().empty()) GTEST_SKIP() << "no voices";
    const struct {
        const char *rate, *pitch;
        int wantRate, wantPitch;
    } rows[] = {{"-10", "-10", -10, -10}, {"-5", "-5", -5, -5},   {"-1", "-1", -1, -1},
                {"0", "0", 0, 0},         {"3", "3", 3, 3},       {"10", "10", 10, 10},
                {"-2.6", "-4.5", -3, -5}, {"-0.4", "-25", 0, -25}};
    const auto type = [](QDoubleSpinBox* box, const char* text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::fromLatin1(text));
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.rate) + " " + r.pitch);
        WithModal([&] { speech->ShowOptions(); },
                  [&](TBaseForm& d) {
                      auto& form = static_cast<TSpeechSectionOptionsForm&>(d);
                      if (form.Text->toPlainText().isEmpty())
                          QTest::keyClicks(form.Text, QStringLiteral("One two"));
                      type(form.Rate, r.rate);
                      type(form.Pitch, r.pitch);
                      QTest::mouseClick(form.OkButton(), Qt::LeftButton);
                  });
        EXPECT_EQ(speech->Rate(), r.wantRate);
        EXPECT_EQ(speech->Pitch(), r.wantPitch);
        const std::string saved = Text();
        EXPECT_NE(saved.find("VoicePitch=\"" + std::to_string(r.wantPitch) + "\" VoiceRate=\"" +
                             std::to_string(r.wantRate) + "\""),
                  std::string::npos)
            << saved;
        ClearUndo();
        for (int turn = 1; turn <= 2; ++turn) {
            WithModal([&] { speech->ShowOptions(); },
                      [&](TBaseForm& d) {
                          auto& form = static_cast<TSpeechSectionOptionsForm&>(d);
                          EXPECT_EQ(form.Rate->value(), r.wantRate);
                          EXPECT_EQ(form.PitchBar->value(), r.wantPitch);
                          QTest::mouseClick(form.OkButton(), Qt::LeftButton);
                      });
            EXPECT_FALSE(CanUndo()) << "OK " << turn << " without a change";
            EXPECT_EQ(Text(), saved);
        }
    }
}

// A section whose speed the dialog shows rounded (70 % of 0.7 computes as 0.7000000000000001)
// is left as it is by OK without a change: no undo step, the very same speed.
TEST_F(SettingsTest, UnchangedOkKeepsASpeedWhosePercentIsNotExact) {
    auto* audio = AddAudio(Sox(dir / "tone.wav", 4), 0);
    auto* speech = new SpeechSection();
    TrackList().front()->InsertSection(speech, 10 * TicksPerSecond);
    const bool voiced = !std::as_const(*speech).Engine().VoiceNames().empty();
    if (voiced) {
        WithModal([&] { speech->ShowOptions(); },
                  [&](TBaseForm& d) {
                      auto& form = static_cast<TSpeechSectionOptionsForm&>(d);
                      QTest::keyClicks(form.Text, QStringLiteral("One two"));
                      QTest::mouseClick(form.OkButton(), Qt::LeftButton);
                  });
    }
    for (const double speed : {0.7, 0.35, 1.13, 0.57}) {
        for (Section* s : {static_cast<Section*>(audio), static_cast<Section*>(speech)}) {
            if (s == speech && !voiced) continue;
            SCOPED_TRACE(std::to_string(speed) + (s == speech ? " speech" : " audio"));
            s->SetSpeed(speed);
            ClearUndo();
            const std::string before = Text();
            WithModal([&] { s->ShowOptions(); },
                      [&](TBaseForm& d) { QTest::mouseClick(d.OkButton(), Qt::LeftButton); });
            EXPECT_FALSE(CanUndo());
            EXPECT_EQ(s->Speed(), speed);
            EXPECT_EQ(Text(), before);
        }
    }
}

// The speech dialog's mixer is lower than its eight rows. Tab reaches each active circle once,
// in order, and scrolls it into view; the scroll area's own keys reach the last row.
TEST_F(SettingsTest, SpeechMixerShowsEveryRowByKeys) {
    struct Channels {
        int kept = Project().channels;
        ~Channels() { Project().channels = kept; }
    } restore;
    Project().channels = 8; // every output circle active
    auto* speech = new SpeechSection();
    TrackList().front()->InsertSection(speech, 0);
    TSpeechSectionOptionsForm form(*speech, MainForm);
    form.show();
    QApplication::setActiveWindow(&form);
    QApplication::processEvents();
    auto* scroll = form.findChild<QScrollArea*>(QStringLiteral("ChannelMixerScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->height(), 121);
    QWidget* mixer = scroll->widget(); // the mixer itself
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->height(), 8 * 20);
    QWidget* viewport = scroll->viewport();
    auto shown = [&](const QWidget* w) {
        return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()));
    };

    form.Channels->setFocus();
    std::vector<QString> walked;
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (focus == form.OkButton()) break;
        walked.push_back(focus->objectName());
        if (focus->parentWidget() == mixer) {
            EXPECT_TRUE(shown(focus)) << focus->objectName().toStdString();
        }
    }
    const std::vector<QString> expected = {QStringLiteral("ChannelMixerScroll"),
                                           QStringLiteral("Input1"),
                                           QStringLiteral("Output1"),
                                           QStringLiteral("Output2"),
                                           QStringLiteral("Output3"),
                                           QStringLiteral("Output4"),
                                           QStringLiteral("Output5"),
                                           QStringLiteral("Output6"),
                                           QStringLiteral("Output7"),
                                           QStringLiteral("Output8")};
    EXPECT_EQ(walked, expected);

    // Greyed-out rows are reached by the scroll area's keys.
    auto* lastInput = mixer->findChild<QWidget*>(QStringLiteral("Input8"));
    auto* firstInput = mixer->findChild<QWidget*>(QStringLiteral("Input1"));
    ASSERT_TRUE(lastInput && firstInput);
    scroll->setFocus();
    const struct {
        Qt::Key key;
        QWidget* shows;
        QWidget* hides;
    } keys[] = {{Qt::Key_Home, firstInput, lastInput},
                {Qt::Key_End, lastInput, firstInput},
                {Qt::Key_PageUp, firstInput, lastInput},
                {Qt::Key_PageDown, lastInput, firstInput}};
    for (const auto& k : keys) {
        QTest::keyClick(scroll, k.key);
        EXPECT_TRUE(shown(k.shows)) << k.key;
        EXPECT_FALSE(shown(k.hides)) << k.key;
    }
    form.hide();
}

TEST_F(SettingsTest, OverlayDisplayTimeChecks) {
    auto* o = new OverlaySection(L"Ov", 4 * TicksPerSecond, 320, 240);
    TrackList().front()->InsertSection(o, 0);
    TOverlayOptionsForm form(o, MainForm);
    EXPECT_EQ(form.DisplayTime->text(), QStringLiteral("4.000"));
    for (const char* bad : {"0", "36000", "-1"}) {
        boxes->boxes.clear();
        form.DisplayTime->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(form.FormCloseQuery()) << bad;
        ASSERT_EQ(boxes->boxes.size(), 1u) << bad;
    }
    form.DisplayTime->setText(QStringLiteral("35999"));
    EXPECT_TRUE(form.FormCloseQuery());
    // A new overlay gets the same ten-hour medium: a longer time is refused, not cut short,
    // and a time too large for the timeline never reaches the section.
    TOverlayOptionsForm fresh(nullptr, MainForm);
    for (const auto& [text, accepted] : std::vector<std::pair<const char*, bool>>{
             {"35999", true}, {"36000", false}, {"9999999999:00:00", false}, {"0", false}}) {
        boxes->boxes.clear();
        fresh.DisplayTime->setText(QString::fromLatin1(text));
        EXPECT_EQ(fresh.FormCloseQuery(), accepted) << text;
        EXPECT_EQ(boxes->boxes.size(), accepted ? 0u : 1u) << text;
    }
    // The section's road: one undo step that Undo reverts to the saved text.
    const std::string before = Text();
    WithModal([&] { o->ShowOptions(); },
              [&](TBaseForm& d) {
                  auto& f = static_cast<TOverlayOptionsForm&>(d);
                  EXPECT_FALSE(f.ResolutionLayout->isEnabled());
                  f.DisplayTime->setText(QStringLiteral("6"));
                  f.done(TBaseForm::kResultOk);
              });
    EXPECT_EQ(o->To(), 6 * TicksPerSecond);
    PerformUndo();
    EXPECT_EQ(Text(), before);
}

// An overlay keeps the size it was stored with, also one a new overlay could not take (a file
// may hold 5 x 9, or 1 x 1): its settings show that size, fixed, and OK leaves it alone.
TEST_F(SettingsTest, OverlaySettingsShowTheStoredSize) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{5, 9}, {1, 1}, {320, 240}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        auto* o = new OverlaySection(L"Ov", 4 * TicksPerSecond, w, h);
        TrackList().front()->InsertSection(o, -1);
        WithModal([&] { o->ShowOptions(); },
                  [&](TBaseForm& d) {
                      auto& f = static_cast<TOverlayOptionsForm&>(d);
                      EXPECT_EQ(f.X->text(), QString::number(w));
                      EXPECT_EQ(f.Y->text(), QString::number(h));
                      EXPECT_FALSE(f.ResolutionLayout->isEnabled());
                      f.Title->setText(QStringLiteral("Renamed"));
                      f.done(TBaseForm::kResultOk);
                  });
        EXPECT_EQ(o->Name(), L"Renamed");
        EXPECT_EQ(o->Width(), w);
        EXPECT_EQ(o->Height(), h);
    }
}

TEST_F(SettingsTest, CaptionSettingsOpenTheCaptionEditor) {
    Cap cap(640, 360);
    auto* c = new CaptionSection(cap, 5 * TicksPerSecond);
    TrackList().front()->InsertSection(c, 0);
    ClearUndo();
    WithModal([&] { c->ShowOptions(); },
              [&](TBaseForm& d) {
                  auto* editor = dynamic_cast<TCaptionForm*>(&d);
                  ASSERT_NE(editor, nullptr);
                  EXPECT_DOUBLE_EQ(editor->DisplayTime(), 5.0);
                  editor->SetDisplayTime(7);
                  editor->done(TBaseForm::kResultOk);
              });
    EXPECT_EQ(c->To(), 7 * TicksPerSecond);
    EXPECT_TRUE(CanUndo());
}

TEST_F(SettingsTest, RecordersAddTheirFilesAndHideTheWindowThroughTheProgramsHost) {
    const std::wstring take = Sox(dir / "Take.wav", 2);
    Track* track = TrackList().front();
    SetSelectedTrack(track);
    ClearUndo();
    const size_t before = track->Sections().size();
    UserInterface().AddMediaFiles({take});
    // Opened off the window thread first, then added.
    ASSERT_TRUE(QTest::qWaitFor([] { return !MediaAddsPending(); }, 20000));
    ASSERT_EQ(track->Sections().size(), before + 1);
    EXPECT_TRUE(std::any_of(track->Sections().begin(), track->Sections().end(),
                            [](const Section* s) { return s->Name() == L"Take"; }));
    PerformUndo();
    EXPECT_EQ(track->Sections().size(), before);

    ASSERT_TRUE(MainForm->isVisible());
    UserInterface().SetMainWindowVisible(false);
    EXPECT_FALSE(MainForm->isVisible());
    UserInterface().SetMainWindowVisible(true);
    EXPECT_TRUE(MainForm->isVisible());

    // The video screen's own window goes with it (a recording must not show it); integrated it
    // only hides, docked it stays.
    TVideoForm* screen = VideoForm();
    ASSERT_TRUE(screen);
    screen->ApplyMode(ScreenWindow);
    ASSERT_TRUE(screen->isVisible());
    UserInterface().SetVideoFormVisible(false);
    EXPECT_FALSE(screen->isVisible());
    UserInterface().SetVideoFormVisible(true);
    EXPECT_TRUE(screen->isVisible());
    screen->ApplyMode(ScreenIntegrated);
    screen->Integrated->show();
    UserInterface().SetVideoFormVisible(false);
    EXPECT_FALSE(screen->Integrated->isVisible());
    UserInterface().SetVideoFormVisible(true);
    EXPECT_FALSE(screen->Integrated->isVisible()) << "shown only by playback";
    EXPECT_FALSE(screen->isVisible());
    screen->ApplyMode(ScreenToolbar);
    ASSERT_TRUE(screen->Docked);
    ASSERT_TRUE(screen->Docked->isVisibleTo(screen->Docked->parentWidget()));
    UserInterface().SetVideoFormVisible(false);
    EXPECT_TRUE(screen->Docked->isVisibleTo(screen->Docked->parentWidget()));
    EXPECT_EQ(screen->Mode(), ScreenToolbar);
    screen->ApplyMode(ScreenIntegrated);
}

// Finished recordings handed over one after another (a screen recording with sound, then a
// sound recording): neither is placed while the window goes on, as they are opened first off
// the window thread; then each is added in the order handed over, as one step of its own: the
// picture on the selected track with its sound on the row below, the take after the picture.
TEST_F(SettingsTest, RecordingsHandedOverAreOpenedFirstThenAddedInOrder) {
    if (!testsupport::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    const fs::path video = dir / "Screen.mp4";
    ASSERT_EQ(testsupport::Tool(testsupport::Words(
                  {"ffmpeg"}, "-v error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 -pix_fmt "
                              "yuv420p -c:a aac -shortest " +
                                  video.string())),
              0);
    const std::wstring take = Sox(dir / "Take.wav", 1);
    while (TrackList().size() < 2)
        MainForm->InsertTrack(std::make_unique<Track>(), -1);
    Track* track = TrackList().front();
    Track* below = TrackList()[1];
    SetSelectedTrack(track);
    SetCursorRange(0, 0);
    ClearUndo();
    const size_t before = track->Sections().size(), beforeBelow = below->Sections().size();
    UserInterface().AddMediaFiles({video.wstring()});
    UserInterface().AddMediaFiles({take});
    EXPECT_EQ(track->Sections().size(), before);
    EXPECT_TRUE(MediaAddsPending());
    ASSERT_TRUE(QTest::qWaitFor([] { return !MediaAddsPending(); }, 20000));
    ASSERT_EQ(track->Sections().size(), before + 2);
    ASSERT_EQ(below->Sections().size(), beforeBelow + 1);
    const auto named = [](Track* t, const std::wstring& name) -> Section* {
        for (Section* s : t->Sections())
            if (s->Name() == name) return s;
        return nullptr;
    };
    Section* picture = named(track, L"Screen");
    Section* sound = named(below, L"Screen");
    Section* recorded = named(track, L"Take");
    ASSERT_TRUE(picture && sound && recorded);
    EXPECT_TRUE(dynamic_cast<VideoSection*>(picture));
    EXPECT_EQ(sound->Start(), picture->Start());
    EXPECT_GE(recorded->Start(), picture->End());
    PerformUndo();
    EXPECT_EQ(track->Sections().size(), before + 1) << "the take was a step of its own";
    PerformUndo();
    EXPECT_EQ(track->Sections().size(), before);
    EXPECT_EQ(below->Sections().size(), beforeBelow);
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(SettingsTest, ProjectOptionsSnapAspectAndChanges) {
    Project().aspectRatio = 1.7777;
    TProjectOptionsForm form(MainForm);
    FillProjectOptions(form);
    EXPECT_EQ(form.AspectRatio->currentText(), QStringLiteral("16:9"));
    EXPECT_EQ(Project().aspectRatio, 16.0 / 9.0);
    EXPECT_EQ(form.Channels->currentText(), QStringLiteral("Stereo"));
    SetModified(false);
    EXPECT_FALSE(ApplyProjectOptions(form));
    EXPECT_FALSE(IsModified());
    form.AspectRatioCorrection->setCurrentIndex(Project().aspectCorrection ? 0 : 1);
    boxes->boxes.clear();
    EXPECT_TRUE(ApplyProjectOptions(form));
    EXPECT_TRUE(IsModified());
    EXPECT_TRUE(boxes->boxes.empty());
    form.Channels->setCurrentIndex(3);
    EXPECT_TRUE(ApplyProjectOptions(form));
    EXPECT_EQ(Project().channels, 6);
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text, L"Channel mapping for audio sections may need to be changed.");
}

// A new aspect ratio reshapes the screen's own window to the new width for the same height at
// once; the integrated screen stays integrated.
TEST_F(SettingsTest, ProjectAspectReshapesTheScreenWindow) {
    const int savedHeight = Playback().resolutionHeight;
    Playback().resolutionHeight = 360;
    Project().aspectRatio = 16.0 / 9.0;
    TVideoForm* screen = VideoForm();
    ASSERT_TRUE(screen);
    screen->ApplyMode(ScreenWindow);
    ASSERT_EQ(screen->size(), QSize(640, 360));
    TProjectOptionsForm form(MainForm);
    FillProjectOptions(form);
    form.AspectRatio->setCurrentText(QStringLiteral("4:3"));
    ASSERT_TRUE(ApplyProjectOptions(form));
    QTest::qWait(300); // the idle passes that follow a change
    EXPECT_EQ(screen->Mode(), ScreenWindow);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->size(), QSize(480, 360));
    EXPECT_EQ(screen->Picture().size(), QSize(480, 360));

    screen->ApplyMode(ScreenIntegrated);
    form.AspectRatio->setCurrentText(QStringLiteral("16:9"));
    ASSERT_TRUE(ApplyProjectOptions(form));
    QApplication::processEvents();
    EXPECT_EQ(screen->Mode(), ScreenIntegrated);
    EXPECT_FALSE(screen->isVisible());
    Playback().resolutionHeight = savedHeight;
}

TEST_F(SettingsTest, GridTempoSpacingAndLimits) {
    TGridForm form(MainForm);
    form.BMP->setValue(120);
    EXPECT_EQ(form.Time->text(), QStringLiteral("0.500000"));
    form.Time->setText(QStringLiteral("0.25"));
    EXPECT_DOUBLE_EQ(form.BMP->value(), 240);
    const QString kept = form.Time->text();
    form.BMP->setValue(0.5); // 120 s: out of range, text unchanged
    EXPECT_EQ(form.Time->text(), kept);
    form.Time->setText(QStringLiteral("90"));
    EXPECT_FALSE(form.FormCloseQuery());
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text,
              L"The entered spacing size isn't supported and has been adjusted.");
    EXPECT_TRUE(form.FormCloseQuery());
    form.Divisions->setValue(4);
    form.SnapGrid->setChecked(true);
    ChangeFlags &= ~uint32_t(ChangeRepaintTracks);
    EXPECT_TRUE(ApplyGridForm(form));
    EXPECT_EQ(Grid().spacing, 60 * TicksPerSecond);
    EXPECT_EQ(Grid().divisions, 4);
    EXPECT_TRUE(Grid().snap);
    EXPECT_TRUE(ChangeFlags & ChangeRepaintTracks);
    // The snap switch alone repaints nothing.
    ChangeFlags &= ~uint32_t(ChangeRepaintTracks);
    form.SnapGrid->setChecked(false);
    EXPECT_TRUE(ApplyGridForm(form));
    EXPECT_FALSE(ChangeFlags & ChangeRepaintTracks);
}

TEST_F(SettingsTest, MoveRoomAdjustAndUndo) {
    const std::wstring f = Sox(dir / "m.wav", 2);
    AudioSection* a = AddAudio(f, 0);
    AudioSection* b = AddAudio(f, 4 * TicksPerSecond);
    SelectionList().assign({b});
    const MoveContext c = MeasureMoveContext();
    EXPECT_EQ(c.s, 4 * TicksPerSecond);
    EXPECT_EQ(c.l, 2 * TicksPerSecond);
    EXPECT_EQ(c.r, TimelineEnd - b->End()); // nothing after it: the room runs to the end
    TMoveForm form(MainForm);
    form.SetRange(c.s, c.l, c.r);
    form.After->setChecked(true);
    EXPECT_EQ(form.Time->text(), Q(TicksToPreciseText(2 * TicksPerSecond)));
    form.Absolute->setChecked(true);
    EXPECT_EQ(form.Time->text(), Q(TicksToPreciseText(4 * TicksPerSecond)));
    form.Time->setText(QStringLiteral("0"));
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_EQ(form.Time->text(), Q(TicksToPreciseText(2 * TicksPerSecond)));
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text, L"Given time is out of range and has been adjusted.");
    ASSERT_TRUE(form.FormCloseQuery());
    const std::string before = Text();
    ApplyMove(form);
    EXPECT_EQ(b->Start(), 2 * TicksPerSecond);
    EXPECT_EQ(a->Start(), 0);
    PerformUndo();
    EXPECT_EQ(Text(), before);
    // Bounded on both sides: the warning, no dialog.
    AudioSection* c2 = AddAudio(f, 2 * TicksPerSecond);
    SelectionList().assign({c2});
    boxes->boxes.clear();
    RunMoveDialog(MainForm);
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_NE(boxes->boxes[0].text.find(L"no room to move"), std::wstring::npos);
}

// Past 596 h (2^31 ms) and up to the timeline's end: Move Marker and Move take typed times to
// the tick, and the main window's time bar keeps the view where it is and scrolls from there.
TEST_F(SettingsTest, TimesNearSevenHundredHoursAreTakenExactly) {
    Grid().snap = false;
    const Ticks late = 700 * 3600 * TicksPerSecond;
    const std::wstring f = Sox(dir / "late.wav", 2);
    AudioSection* a = AddAudio(f, late - 3600 * TicksPerSecond);
    for (const auto& [text, at] : std::vector<std::pair<const char*, Ticks>>{
             {"700:00:05.125", late + 5 * TicksPerSecond + TicksPerSecond / 8},
             {"767:59:59.999", TimelineEnd - TicksPerSecond / 1000}}) {
        WithModal([&] { RunMoveMarkerDialog(MainForm); },
                  [&](TBaseForm& d) {
                      static_cast<TMoveMarkerForm&>(d).Time->setText(QString::fromLatin1(text));
                      d.done(TBaseForm::kResultOk);
                  });
        EXPECT_EQ(GetCursorRange().start, at) << text;
    }
    SelectionList().assign({a});
    const MoveContext c = MeasureMoveContext();
    TMoveForm move(MainForm);
    move.SetRange(c.s, c.l, c.r);
    move.Absolute->setChecked(true);
    EXPECT_EQ(move.Time->text(), QStringLiteral("699:00:00.0000000"));
    move.Time->setText(QStringLiteral("700:00:00.5"));
    ASSERT_TRUE(move.FormCloseQuery());
    ApplyMove(move);
    EXPECT_EQ(a->Start(), late + TicksPerSecond / 2);

    // The view at 700 h: the bar shows it there, and a step of the bar moves it a little.
    SetViewRange(late, late + 10 * TicksPerSecond);
    MainForm->UpdateStatus();
    QScrollBar* bar = MainForm->Time;
    ASSERT_TRUE(bar->isVisible() || bar->isEnabled());
    EXPECT_GT(bar->value(), 0);
    bar->setValue(bar->value() + bar->singleStep());
    EXPECT_GT(GetViewRange().start, late);
    EXPECT_LT(GetViewRange().start, late + 2 * TicksPerSecond);
}

// At the end of the timeline every command keeps the sections on it: Move and Space Equally
// offer only the room up to the end (with their warning, a second OK accepts), and a paste, a
// slower speed or an added file that cannot fit is held back or cut to fit. Saved and opened
// again, the project is the one saved, with no repair reported.
TEST_F(SettingsTest, CommandsAtTheEndOfTheTimelineKeepSectionsOnIt) {
    Grid().snap = false;
    constexpr Ticks S = TicksPerSecond, E = TimelineEnd;
    const std::wstring two = Sox(dir / "two.wav", 2);
    const std::string project = (dir / "end.Clipmere").string();
    struct Case {
        const char* name;
        // The selection (and marker) the command starts from, then the command.
        std::function<void(AudioSection*, AudioSection*, AudioSection*)> select, run;
        bool changes;  // whether the project changes
        bool heldBack; // whether the command is refused with the warning
        Ticks lastEnd; // the track's end after it
    };
    const std::vector<Case> cases = {
        {"Move the last section to 800:00:00",
         [](AudioSection*, AudioSection*, AudioSection* c) { SelectionList().assign({c}); },
         [&](AudioSection*, AudioSection*, AudioSection*) {
             WithModal([&] { RunMoveDialog(MainForm); },
                       [&](TBaseForm& d) {
                           auto& form = static_cast<TMoveForm&>(d);
                           form.Time->setText(QStringLiteral("800:00:00"));
                           d.done(TBaseForm::kResultOk); // adjusted, with the warning
                           d.done(TBaseForm::kResultOk);
                       });
         },
         true, false, E},
        {"Space Equally over a total that pushes the next section",
         [](AudioSection* a, AudioSection* b, AudioSection*) {
             SelectionList().assign({a, b});
         },
         [&](AudioSection*, AudioSection*, AudioSection*) {
             WithModal([&] { SpaceSelectedSections(MainForm); },
                       [&](TBaseForm& d) {
                           auto& form = static_cast<TSpaceEquallyForm&>(d);
                           form.Time->setText(QStringLiteral("500:00:00"));
                           d.done(TBaseForm::kResultOk);
                           d.done(TBaseForm::kResultOk);
                       });
         },
         true, false, E},
        {"Paste after the last section",
         [](AudioSection*, AudioSection*, AudioSection* c) {
             SelectionList().assign({c});
             SetCursorRange(E - S, E - S);
         },
         [&](AudioSection*, AudioSection*, AudioSection*) {
             MainForm->UpdateCommandStates();
             MainForm->Action(QStringLiteral("ActionCopy"))->trigger();
             MainForm->UpdateCommandStates();
             MainForm->Action(QStringLiteral("ActionPaste"))->trigger();
         },
         false, true, E - 2 * S},
        {"40 % speed for the last section", nullptr,
         [&](AudioSection*, AudioSection*, AudioSection* c) {
             WithModal([&] { c->ShowOptions(); },
                       [&](TBaseForm& d) {
                           static_cast<TAudioSectionOptionsForm&>(d).Speed->setValue(40);
                           d.done(TBaseForm::kResultOk);
                       });
         },
         false, true, E - 2 * S},
        {"A recording added a second before the end",
         [](AudioSection*, AudioSection*, AudioSection*) { SetSelectedTrack(TrackList().front()); },
         [&](AudioSection*, AudioSection*, AudioSection*) { AddMediaFiles(two, E - S); }, true,
         false, E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainForm->New(false);
        AudioSection* a = AddAudio(two, E - 20 * S);
        AudioSection* b = AddAudio(two, E - 10 * S);
        AudioSection* last = AddAudio(two, E - 4 * S);
        if (c.select) c.select(a, b, last);
        ClearUndo();
        const std::string before = Text();
        boxes->boxes.clear();
        c.run(a, b, last);
        EXPECT_EQ(Text() != before, c.changes);
        const bool warned = std::any_of(boxes->boxes.begin(), boxes->boxes.end(),
                                        [](auto& box) { return box.text == PastTheEndWarning; });
        EXPECT_EQ(warned, c.heldBack);
        for (Track* t : TrackList())
            EXPECT_LE(t->GetEnd(), E);
        EXPECT_EQ(TrackList().front()->GetEnd(), c.lastEnd) << "speed " << last->Speed();
        if (c.changes) {
            PerformUndo();
            EXPECT_EQ(Text(), before);
            PerformRedo();
        }
        const std::string saved = Text();
        ASSERT_TRUE(WriteProject(::Text::FromUtf8(project)));
        boxes->boxes.clear();
        ASSERT_TRUE(MainForm->OpenProject(::Text::FromUtf8(project)));
        EXPECT_TRUE(boxes->boxes.empty()) << ::Text::ToUtf8(boxes->boxes.front().text);
        EXPECT_EQ(Text(), saved);
    }
}

TEST_F(SettingsTest, MoveMarkerPlacesTheCursorOnTheTimeline) {
    Grid().snap = false;
    for (const auto& [text, at] : std::vector<std::pair<const char*, Ticks>>{
             {"1:30.5", 905 * TicksPerSecond / 10}, {"9999999999:00:00", TimelineEnd}}) {
        WithModal([&] { RunMoveMarkerDialog(MainForm); },
                  [&](TBaseForm& d) {
                      static_cast<TMoveMarkerForm&>(d).Time->setText(QString::fromLatin1(text));
                      d.done(TBaseForm::kResultOk);
                  });
        EXPECT_EQ(GetCursorRange().start, at) << text;
        EXPECT_EQ(GetCursorRange().end, at) << text;
    }
}

TEST_F(SettingsTest, SpaceEquallyPushesLaterSections) {
    const std::wstring f = Sox(dir / "s.wav", 10, 1);
    AudioSection* a = AddAudio(f, 0);
    AudioSection* b = AddAudio(f, 15 * TicksPerSecond);
    AudioSection* c = AddAudio(f, 30 * TicksPerSecond);
    AudioSection* next = AddAudio(f, 45 * TicksPerSecond);
    SelectionList().assign({a, b, c});
    TSpaceEquallyForm form(MainForm);
    form.Setup(0, 40 * TicksPerSecond, 30 * TicksPerSecond, 3);
    form.Latest = Edits::MeasureSelectedRun().latest;
    EXPECT_EQ(form.Latest, TimelineEnd - 10 * TicksPerSecond); // `next` is pushed to the end
    form.Between->setChecked(true);
    EXPECT_EQ(form.Time->text(), Q(TicksToText(5 * TicksPerSecond, -5)));
    const std::string before = Text();
    ApplySpacing(20 * TicksPerSecond);
    EXPECT_EQ(b->Start(), 30 * TicksPerSecond);
    EXPECT_EQ(c->Start(), 60 * TicksPerSecond);
    EXPECT_EQ(next->Start(), 70 * TicksPerSecond);
    PerformUndo();
    EXPECT_EQ(Text(), before);

    // A time longer than the timeline holds is brought back to the longest that fits, with the
    // warning; the second OK accepts it and the run, and the section it pushes, still end by the
    // end of the timeline.
    for (QRadioButton* mode : {form.Between, form.Absolute}) {
        mode->setChecked(true);
        boxes->boxes.clear();
        form.Time->setText(QStringLiteral("9999999999:00:00"));
        EXPECT_FALSE(form.FormCloseQuery());
        ASSERT_EQ(boxes->boxes.size(), 1u);
        EXPECT_EQ(boxes->boxes[0].text, L"Given time is out of range and has been adjusted.");
        ASSERT_TRUE(form.FormCloseQuery()) << form.Time->text().toStdString();
        EXPECT_LE(form.S + form.L + form.G * (form.N - 1), form.Latest);
        EXPECT_GT(form.S + form.L + form.G * (form.N - 1), form.Latest - TicksPerSecond);
    }
    // Switching the mode with such a time shows a time, not an overflow.
    form.Between->setChecked(true);
    form.Time->setText(QStringLiteral("9999999999:00:00"));
    form.Absolute->setChecked(true);
    double total = 0;
    ASSERT_EQ(ParseTime(form.Time->text().toStdWString().c_str(), total, false), 0);
    EXPECT_GE(SecondsToTicks(total), form.L);
    ApplySpacing(form.G);
    EXPECT_LE(next->End(), TimelineEnd);
    EXPECT_GT(next->End(), TimelineEnd - TicksPerSecond);
    EXPECT_GT(c->Start(), b->Start());
    PerformUndo();
    EXPECT_EQ(Text(), before);
}

TEST_F(SettingsTest, TrackOptionsOkIsTwoUndoStepsAndCancelRestores) {
    Track* t = TrackList().front();
    const std::string before = Text();
    int slider = -1;
    // Cancel after moving the fader puts the volume back.
    WithModal([&] { RunTrackOptions(MainForm, *t, [&](int v) { slider = v; }); },
              [&](TBaseForm& d) {
                  auto& f = static_cast<TTrackOptionsForm&>(d);
                  f.VolumeFader->setValue(120);
                  EXPECT_EQ(f.Volume->value(), 120);
                  EXPECT_EQ(slider, 120);
                  f.done(TBaseForm::kResultCancel);
              });
    EXPECT_FLOAT_EQ(t->GetVolume(), 1.0f);
    EXPECT_EQ(slider, 100);
    EXPECT_FALSE(CanUndo());
    // OK: two steps, both captioned "": solo and mute are undone first, then name and volume.
    WithModal([&] { RunTrackOptions(MainForm, *t, [&](int v) { slider = v; }); },
              [&](TBaseForm& d) {
                  auto& f = static_cast<TTrackOptionsForm&>(d);
                  f.Title->setText(QStringLiteral("Voice"));
                  f.VolumeFader->setValue(80);
                  f.Mute->setChecked(true);
                  f.done(TBaseForm::kResultOk);
              });
    EXPECT_EQ(t->GetName(), L"Voice");
    EXPECT_FLOAT_EQ(t->GetVolume(), 0.8f);
    EXPECT_TRUE(t->Mute());
    ASSERT_EQ(Model().undoList.size(), 2u);
    EXPECT_EQ(TopUndo()->name, L"");
    PerformUndo();
    EXPECT_FALSE(t->Mute());
    EXPECT_EQ(t->GetName(), L"Voice");
    EXPECT_FLOAT_EQ(t->GetVolume(), 0.8f);
    PerformUndo();
    EXPECT_EQ(Text(), before);
    EXPECT_FALSE(CanUndo());
    // Redo gives both back; an unchanged OK records nothing.
    PerformRedo();
    PerformRedo();
    EXPECT_TRUE(t->Mute());
    EXPECT_EQ(t->GetName(), L"Voice");
    const size_t records = Model().undoList.size();
    WithModal([&] { RunTrackOptions(MainForm, *t, {}); },
              [](TBaseForm& d) { d.done(TBaseForm::kResultOk); });
    EXPECT_EQ(Model().undoList.size(), records);
    // Closing with Normal takes the solo from this track only: another track's solo stays.
    Track* other = Edits::NewTrack(1);
    ASSERT_TRUE(other);
    Edits::SetTrackSolo(*other, true);
    WithModal([&] { RunTrackOptions(MainForm, *t, {}); },
              [&](TBaseForm& d) {
                  auto& f = static_cast<TTrackOptionsForm&>(d);
                  f.Normal->setChecked(true);
                  f.done(TBaseForm::kResultOk);
              });
    EXPECT_FALSE(t->Mute());
    EXPECT_EQ(SoloTrack(), other);
}

// Equal names get numbers; a file of the same name already in the folder is replaced (the user
// was asked), but never one the project uses, and never by a half-made copy.
TEST_F(SettingsTest, CollectKeepsEveryFileDistinct) {
    // Three "take.wav" in different folders plus two the project uses in the target: one under
    // the plain name, one under a name the numbering would give.
    const fs::path target = dir / "out";
    fs::create_directories(target);
    std::vector<std::wstring> sources = {
        Sox(dir / "a" / "take.wav", 1), Sox(dir / "b" / "take.wav", 2),
        Sox(dir / "c" / "take.wav", 3), Sox(target / "take.wav", 0.5),
        Sox(target / "take2.wav", 0.7)};
    Ticks at = 0;
    std::vector<AudioSection*> sections;
    for (const std::wstring& s : sources) {
        sections.push_back(AddAudio(s, at));
        at += 5 * TicksPerSecond;
    }
    // A file the project does not use, under a numbered name: replaced by the copy.
    std::ofstream(target / "take1.wav") << "not audio";
    // The files outside the target folder, with their sizes.
    const auto filesOutside = [&] {
        std::vector<std::pair<fs::path, std::uintmax_t>> list;
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().parent_path() != target)
                list.emplace_back(e.path(), e.file_size());
        return list;
    };
    const auto outside = filesOutside();
    Project().projectPath = (dir / "p.Clipmere").wstring();
    TCollectForm form(MainForm);
    ASSERT_TRUE(form.CollectInto(target.wstring()));
    std::set<std::wstring> used;
    for (size_t i = 0; i < sections.size(); ++i) {
        const fs::path now = sections[i]->FileName();
        EXPECT_EQ(now.parent_path(), target);
        used.insert(now.wstring());
        EXPECT_EQ(testsupport::Tool({"cmp", "-s", now.string(), fs::path(sources[i]).string()}), 0)
            << now;
    }
    EXPECT_EQ(used.size(), 5u);
    // Map order numbers a, b and c 3, 2 and 1; the project's own take2.wav sends b on to 4.
    EXPECT_EQ(fs::path(sections[0]->FileName()).filename(), "take3.wav");
    EXPECT_EQ(fs::path(sections[1]->FileName()).filename(), "take4.wav");
    EXPECT_EQ(fs::path(sections[2]->FileName()).filename(), "take1.wav");
    EXPECT_EQ(sections[3]->FileName(), sources[3]); // already there: kept, not copied
    EXPECT_EQ(sections[4]->FileName(), sources[4]);
    EXPECT_EQ(filesOutside(), outside);
    // A second run copies nothing new and leaves no partial file.
    const auto count = std::distance(fs::directory_iterator(target), fs::directory_iterator());
    EXPECT_EQ(count, 5);
    TCollectForm again(MainForm);
    ASSERT_TRUE(again.CollectInto(target.wstring()));
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), count);
}

// A folder that holds files asks before anything is copied; No leaves files, sections and the
// project as they were. A copy that fails leaves the file it would have replaced whole.
TEST_F(SettingsTest, CollectAsksBeforeOverwritingAndAFailedCopyReplacesNothing) {
    const fs::path target = dir / "full";
    fs::create_directories(target);
    std::ofstream(target / "keep.wav") << "kept";
    const std::wstring source = Sox(dir / "s" / "keep.wav", 1);
    AudioSection* section = AddAudio(source, 0);
    const std::wstring project = (dir / "p.Clipmere").wstring();
    Project().projectPath = project;
    TCollectForm form(MainForm);
    form.Folder->setText(QString::fromStdWString(target.wstring()));
    boxes->boxes.clear();
    boxes->Answer(MsgResult::No);
    form.OKClick();
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text, L"Warning! Folder already contains files.  Any files with "
                                    L"the same name will be overwritten.\n\nOverwrite existing "
                                    L"files?");
    EXPECT_TRUE(form.OkButton()->isEnabled());
    EXPECT_EQ(section->FileName(), source);
    EXPECT_EQ(Project().projectPath, project);
    std::ifstream kept(target / "keep.wav");
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ(content, "kept");

    // The source goes before the copy: the error names it and the old file stays.
    fs::rename(source, dir / "s" / "gone.wav");
    boxes->boxes.clear();
    boxes->Answer(MsgResult::Ok);
    EXPECT_FALSE(form.CollectInto(target.wstring()));
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text.rfind(source + L"\n\n", 0), 0u);
    EXPECT_EQ(section->FileName(), source);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(target))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"keep.wav"});
    std::ifstream still(target / "keep.wav");
    std::getline(still, content);
    EXPECT_EQ(content, "kept");
}

// A click on the folder text opens the folder chooser in the project's folder, as Browse does:
// the chosen folder goes into the text, and cancelling leaves it empty.
TEST_F(SettingsTest, CollectFolderTextOpensTheChooser) {
    const fs::path target = dir / "chosen";
    fs::create_directories(target);
    Project().projectPath = (dir / "p.Clipmere").wstring();
    TCollectForm form(MainForm);
    form.show();
    QString title, start;
    bool choose = true;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser) return;
        title = chooser->windowTitle();
        start = chooser->directory().absolutePath();
        if (choose) {
            // Into the folder, then accept: the chooser answers the folder it shows. (Selecting
            // the folder's entry depends on the listing having been read, which a loaded
            // machine may not have done yet.)
            chooser->setDirectory(QString::fromStdWString(target.wstring()));
            QMetaObject::invokeMethod(chooser, "accept");
        } else {
            chooser->reject();
        }
    });
    answer.start();
    QTest::mouseClick(form.Folder, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("Destination Folder"));
    EXPECT_EQ(start, QString::fromStdWString(dir.wstring()));
    EXPECT_EQ(fs::path(form.Folder->text().toStdWString()), target);
    choose = false;
    title.clear();
    QTest::mouseClick(form.Browse, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("Destination Folder"));
    EXPECT_TRUE(form.Folder->text().isEmpty());
}

// Esc while the files are copied stops after the current block: the file being copied leaves
// no partial copy and keeps its source, the ones copied before stay with their sections
// pointing at them, nothing is saved and the dialog closes.
TEST_F(SettingsTest, EscWhileCollectingStopsAndKeepsWhatWasCopied) {
    const fs::path target = dir / "collected";
    fs::create_directories(target);
    const std::wstring small = Sox(dir / "a" / "a.wav", 1);
    const std::wstring large = Sox(dir / "b" / "b.wav", 60);
    AudioSection* first = AddAudio(small, 0);
    AudioSection* second = AddAudio(large, 5 * TicksPerSecond);
    const std::wstring project = (dir / "p.Clipmere").wstring();
    Project().projectPath = project;
    TCollectForm form(MainForm);
    int presses = 0;
    QTimer esc;
    esc.setInterval(0);
    QObject::connect(&esc, &QTimer::timeout, [&] {
        if (presses > 0 || form.copyingRow != 1) return;
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == &form ? focus : &form, Qt::Key_Escape);
        ++presses;
    });
    esc.start();
    QTimer::singleShot(0, [&] {
        form.Folder->setText(QString::fromStdWString(target.wstring()));
        QTest::mouseClick(form.OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(form.exec(), TBaseForm::kResultCancel);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(first->FileName(), (target / "a.wav").wstring());
    EXPECT_EQ(second->FileName(), large);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(target))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.wav"});
    EXPECT_EQ(Project().projectPath, project);
    EXPECT_TRUE(boxes->boxes.empty());
}

TEST_F(SettingsTest, PasteEffectsOverSeveralSectionsIsOneStepAndReplacesTheirEffects) {
    const std::wstring f = Sox(dir / "e.wav", 1);
    AudioSection* a = AddAudio(f, 0);
    AudioSection* b = AddAudio(f, 2 * TicksPerSecond);
    AudioSection* c = AddAudio(f, 4 * TicksPerSecond);
    auto list = [](Section* s) { return dynamic_cast<Fx::EffectList*>(s->Effects()); };
    auto names = [&](Section* s) {
        std::wstring all;
        for (int i = 0; i < list(s)->Count(); ++i)
            all += list(s)->At(i)->Name() + L";";
        return all;
    };
    list(a)->Append(CreateAudioEffect(L"Volume", 0, 1));
    list(b)->Append(CreateAudioEffect(L"Pan", 0, 1));
    list(c)->Append(CreateAudioEffect(L"Pitch", 0, 1));
    list(c)->Append(CreateAudioEffect(L"Flanger", 0, 1));

    EffectCopy(); // nothing selected: the warning, nothing copied
    EXPECT_EQ(boxes->boxes.size(), 1u);
    SelectionList().assign({a});
    EffectCopy();
    SelectionList().assign({a, b, c});
    EffectPaste(false);
    for (Section* s : {a, b, c})
        EXPECT_EQ(names(s), L"Volume;");
    EXPECT_EQ(MainForm->Action(QStringLiteral("ActionUndo"))->text(),
              QStringLiteral("Undo Paste Effects"));
    PerformUndo(); // one step gives each section its own effects back
    EXPECT_EQ(names(a), L"Volume;");
    EXPECT_EQ(names(b), L"Pan;");
    EXPECT_EQ(names(c), L"Pitch;Flanger;");

    EffectPaste(true);
    EXPECT_EQ(names(c), L"Pitch;Flanger;Volume;");
    PerformUndo();
    EXPECT_EQ(names(c), L"Pitch;Flanger;");

    // Pasting what the clipboard holds for the kind, also nothing, replaces the effects.
    AudioEffectsClipboard().ClearEffects();
    SelectionList().assign({b, c});
    EffectPaste(false);
    EXPECT_EQ(names(b) + names(c), L"");
    PerformUndo();
    EXPECT_EQ(names(b), L"Pan;");
    EXPECT_EQ(names(c), L"Pitch;Flanger;");
}

TEST_F(SettingsTest, AudioEditorArgumentsAddTheRegionOfATrimmedSection) {
    AudioSection* s = AddAudio(Sox(dir / "ed.wav", 8), 0);
    EXPECT_EQ(AudioEditorArguments(*s), std::vector<std::wstring>{s->FileName()});
    s->SetRange(25'000'000, 70'000'000);
    const std::vector<std::wstring> expected{s->FileName(), L"-region:2.50000,7.00000"};
    EXPECT_EQ(AudioEditorArguments(*s), expected);
}

namespace {

// A run playing the project: the readers of a render stream mix it on their threads until
// stopped.
class PlayingRun {
public:
    PlayingRun() : stream_(2, 44100, 0, 0, false, nullptr) {
        mixer_ = std::thread([this] {
            std::vector<float> buffer(2048);
            while (!stop_.load()) {
                if (stream_.ReadAudio(buffer.data(), 1024) < 0) break;
                ++blocks;
                if (stream_.Position() > 20 * TicksPerSecond) stream_.SetTime(0);
            }
        });
    }
    ~PlayingRun() { Stop(); }
    void Stop() {
        stop_ = true;
        if (mixer_.joinable()) mixer_.join();
    }
    std::atomic<int> blocks{0};

private:
    RenderStream stream_;
    std::atomic<bool> stop_{false};
    std::thread mixer_;
};

// Presses the command and answers the modal dialog it opens (from the event loop) with `body`,
// which closes it; waits until it has.
template <class Body> bool PressAndAnswer(const char* action, Body body) {
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<TBaseForm*>(QApplication::activeModalWidget());
        if (!dialog || answered) return;
        answered = true;
        body(*dialog);
    });
    poll.start(5);
    MainForm->Action(QString::fromLatin1(action))->trigger();
    for (int i = 0; i < 400 && !(answered && !QApplication::activeModalWidget()); ++i)
        QTest::qWait(5);
    return answered;
}

} // namespace

// The commands that change the model from the window, pressed while a run plays: Add Overlay,
// Add Caption, a finished recording and dropped files, Move, Space Equally, Track Settings and
// Find (Add Speech goes through the same add edit; the playback stress test adds speech). The
// readers walk the section lists meanwhile; every change runs inside the edit hold (the sanitizer
// builds check it), each is one step, and undo gives back the project.
TEST_F(SettingsTest, AddMoveSpaceTrackSettingsAndFindWhilePlaying) {
    const std::wstring f = Sox(dir / "p.wav", 2);
    AddAudio(f, 0);
    AddAudio(f, 4 * TicksPerSecond);
    MainForm->LayoutTrackRows();
    Edits::SelectFoundSection(*TrackList().front()->Sections().front());
    SetSelectedTrack(TrackList().front());
    ClearUndo();
    const std::string before = Text();
    const size_t sections = TrackList().front()->Sections().size();
    PlayingRun run;
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(PressAndAnswer("ActionTrackAddOverlay",
                                   [](TBaseForm& d) { d.done(TBaseForm::kResultOk); }));
        EXPECT_TRUE(PressAndAnswer("ActionTrackAddCaption",
                                   [](TBaseForm& d) { d.done(TBaseForm::kResultOk); }));
        UserInterface().AddMediaFiles({f}); // a finished recording
        ASSERT_TRUE(QTest::qWaitFor([] { return !MediaAddsPending(); }, 20000));
        DropFiles(TrackList().front(), 30 * TicksPerSecond, {f, f});
        // Move: the last section one second later.
        Edits::ClickSection(*TrackList().front()->Sections().back(), false);
        EXPECT_TRUE(PressAndAnswer("ActionMove", [](TBaseForm& d) {
            auto& move = static_cast<TMoveForm&>(d);
            move.Absolute->setChecked(true);
            move.Time->setText(Q(TicksToPreciseText(move.S + TicksPerSecond)));
            d.done(TBaseForm::kResultOk);
        }));
        // Space Equally: the first two sections of the track one second apart.
        Edits::ClickSection(*TrackList().front()->Sections()[0], false);
        Edits::ClickSection(*TrackList().front()->Sections()[1], true);
        EXPECT_TRUE(PressAndAnswer("ActionSpaceEqually", [](TBaseForm& d) {
            auto& space = static_cast<TSpaceEquallyForm&>(d);
            space.Between->setChecked(true);
            space.Time->setText(QStringLiteral("1"));
            d.done(TBaseForm::kResultOk);
        }));
        // Track Settings: the fader plays as it moves, then OK.
        EXPECT_TRUE(PressAndAnswer("ActionOptionsTrack", [round](TBaseForm& d) {
            auto& options = static_cast<TTrackOptionsForm&>(d);
            for (int v = 50; v <= 120; v += 10)
                options.VolumeFader->setValue(v);
            options.Title->setText(QStringLiteral("Round %1").arg(round));
            d.done(TBaseForm::kResultOk);
        }));
        // Find.
        MainForm->Action(QStringLiteral("ActionFind"))->trigger();
        if (auto* edit = MainForm->FindBar->findChild<QLineEdit*>(QStringLiteral("FindEdit")))
            edit->setText(QStringLiteral("p"));
        MainForm->Action(QStringLiteral("ActionFindNext"))->trigger();
        QApplication::processEvents();
    }
    EXPECT_EQ(TrackList().front()->GetName(), L"Round 1");
    EXPECT_GT(TrackList().front()->Sections().size(), sections + 4);
    run.Stop();
    EXPECT_GT(run.blocks.load(), 0);
    while (CanUndo())
        PerformUndo();
    EXPECT_EQ(Text(), before);
}

// The menu item of the main window's menu bar that carries `action` (a dialog opened "through
// the menu" presses this item).
static QAction* MenuItem(const char* action) {
    for (QAction* top : MainForm->menuBar()->actions())
        if (QMenu* menu = top->menu())
            for (QAction* item : menu->actions())
                if (item->objectName() == QLatin1String(action)) return item;
    return nullptr;
}

// A dialog shows the state the editor is in however that state was reached, and its OK with
// nothing changed changes nothing. Playback Settings after the screen moved itself (a click on
// the integrated screen opens its own window, closing that window docks it in the tool bar)
// shows where the screen is, and its OK leaves the window where the user put it. Track Settings
// of a track that is muted and solo at once, at a volume between two whole percents, and
// Project Settings of a project whose aspect ratio, channel count and still display time no
// entry stands for exactly, keep all of it at an unchanged OK and record nothing; what the user
// does change is changed alone.
TEST_F(SettingsTest, DialogsShowTheEditorsStateAndAnUnchangedOkKeepsIt) {
    TVideoForm* screen = VideoForm();
    ASSERT_TRUE(screen);
    Playback().screenMode = ScreenIntegrated;
    screen->ApplyMode(ScreenIntegrated);
    MainForm->show();
    screen->SetVisible(true); // as while a run plays
    QTest::mouseClick(screen->Integrated.data(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->Mode() == ScreenWindow; }, 2000));
    ASSERT_TRUE(screen->isVisible());
    screen->move(screen->pos() + QPoint(37, 23)); // the user puts it elsewhere
    QApplication::processEvents();
    const QPoint placed = screen->pos();
    QAction* playbackItem = MenuItem("ActionOptionsPlayback");
    ASSERT_TRUE(playbackItem);
    auto openPlaybackSettings = [&](const QString& expected) {
        QString shown;
        EXPECT_TRUE(PressAndAnswer("ActionOptionsPlayback", [&](TBaseForm& d) {
            shown = static_cast<TPlaybackOptionsForm&>(d).Screen->currentText();
            QTest::mouseClick(d.OkButton(), Qt::LeftButton);
        }));
        EXPECT_EQ(shown, expected);
    };
    openPlaybackSettings(QStringLiteral("Window"));
    EXPECT_EQ(screen->Mode(), ScreenWindow);
    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(screen->pos(), placed) << "an unchanged OK moved the screen's window";
    screen->close(); // docks the picture in the tool bar
    ASSERT_EQ(screen->Mode(), ScreenToolbar);
    openPlaybackSettings(QStringLiteral("Toolbar"));
    EXPECT_EQ(screen->Mode(), ScreenToolbar);
    EXPECT_FALSE(screen->isVisible());
    screen->ApplyMode(ScreenIntegrated);
    EXPECT_EQ(Playback().screenMode, int(ScreenIntegrated));

    // Track Settings, opened through the menu.
    Track* t = TrackList().front();
    SetSelectedTrack(t);
    ASSERT_TRUE(Edits::SetTrackSettings(*t, t->GetName(), 0.555f, true, true));
    ClearUndo();
    SetModified(false);
    ASSERT_TRUE(MenuItem("ActionOptionsTrack"));
    QString state;
    int percent = 0;
    EXPECT_TRUE(PressAndAnswer("ActionOptionsTrack", [&](TBaseForm& d) {
        auto& f = static_cast<TTrackOptionsForm&>(d);
        state = f.Mute->isChecked() ? QStringLiteral("Mute") : QStringLiteral("other");
        percent = f.Volume->value();
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    }));
    EXPECT_EQ(state, QStringLiteral("Mute"));
    EXPECT_EQ(percent, 56);
    EXPECT_EQ(t->GetVolume(), 0.555f);
    EXPECT_TRUE(t->Mute());
    EXPECT_EQ(SoloTrack(), t);
    EXPECT_FALSE(CanUndo());
    EXPECT_FALSE(IsModified());
    // Only the volume changed: mute and solo stay both.
    EXPECT_TRUE(PressAndAnswer("ActionOptionsTrack", [&](TBaseForm& d) {
        static_cast<TTrackOptionsForm&>(d).Volume->setValue(70);
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    }));
    EXPECT_FLOAT_EQ(t->GetVolume(), 0.7f);
    EXPECT_TRUE(t->Mute());
    EXPECT_EQ(SoloTrack(), t);

    // Project Settings, opened through the menu.
    ASSERT_TRUE(Edits::ChangeProjectValues({2.35, 3, 12'345'678, false}));
    ClearUndo();
    SetModified(false);
    ASSERT_TRUE(MenuItem("ActionOptionsProject"));
    EXPECT_TRUE(PressAndAnswer("ActionOptionsProject", [&](TBaseForm& d) {
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    }));
    EXPECT_EQ(Project().aspectRatio, 2.35);
    EXPECT_EQ(Project().channels, 3);
    EXPECT_EQ(Project().imageDuration, 12'345'678);
    EXPECT_FALSE(Project().aspectCorrection);
    EXPECT_FALSE(IsModified());
    // Only the correction changed: the rest stays as the project had it.
    EXPECT_TRUE(PressAndAnswer("ActionOptionsProject", [&](TBaseForm& d) {
        static_cast<TProjectOptionsForm&>(d).AspectRatioCorrection->setCurrentIndex(1);
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    }));
    EXPECT_TRUE(Project().aspectCorrection);
    EXPECT_EQ(Project().aspectRatio, 2.35);
    EXPECT_EQ(Project().channels, 3);
    EXPECT_EQ(Project().imageDuration, 12'345'678);
    EXPECT_TRUE(IsModified());

    // Move Marker shows the marker to the millisecond: left as shown, the marker (between two
    // milliseconds, over a range) stays.
    SetCursorRange(12'345'678, 20'000'000);
    ASSERT_TRUE(MenuItem("ActionMoveMarker"));
    EXPECT_TRUE(PressAndAnswer("ActionMoveMarker", [&](TBaseForm& d) {
        QTest::mouseClick(d.OkButton(), Qt::LeftButton);
    }));
    EXPECT_EQ(GetCursorRange().start, 12'345'678);
    EXPECT_EQ(GetCursorRange().end, 20'000'000);
}

// Space Equally through its menu command: a total spreads the run with equal gaps and leaves
// later sections alone; a total shorter than the sections is corrected with the warning and the
// next OK packs them; switching to the gap with such a total shows a zero gap; Cancel changes
// nothing and records nothing.
TEST_F(SettingsTest, SpaceEquallyThroughTheCommand) {
    const std::wstring f = Sox(dir / "ten.wav", 10, 1);
    AudioSection* a = AddAudio(f, 0);
    AudioSection* b = AddAudio(f, 30 * TicksPerSecond);
    AudioSection* c = AddAudio(f, 100 * TicksPerSecond);
    AudioSection* later = AddAudio(f, 150 * TicksPerSecond);
    MainForm->LayoutTrackRows();
    const Ticks sec = TicksPerSecond;
    struct Case {
        const char* name;
        std::function<void(TSpaceEquallyForm&)> answer;
        Ticks b, c; // the starts after (a stays at 0); -1: unchanged
        size_t warnings;
    } cases[] = {
        {"total 50 s",
         [](TSpaceEquallyForm& d) {
             d.Time->setText(QStringLiteral("50"));
             d.done(TBaseForm::kResultOk);
         },
         20 * sec, 40 * sec, 0},
        {"total too short, then OK again",
         [](TSpaceEquallyForm& d) {
             d.Time->setText(QStringLiteral("20"));
             d.done(TBaseForm::kResultOk);
             EXPECT_TRUE(d.isVisible());
             EXPECT_EQ(d.Time->text(), Q(TicksToText(30 * TicksPerSecond, -5)));
             d.done(TBaseForm::kResultOk);
         },
         10 * sec, 20 * sec, 1},
        {"gap of a short total",
         [](TSpaceEquallyForm& d) {
             d.Time->setText(QStringLiteral("20"));
             d.Between->setChecked(true);
             EXPECT_EQ(d.Time->text(), Q(TicksToText(0, -3)));
             d.done(TBaseForm::kResultOk);
         },
         10 * sec, 20 * sec, 0},
        {"cancel",
         [](TSpaceEquallyForm& d) {
             d.Time->setText(QStringLiteral("50"));
             d.done(TBaseForm::kResultCancel);
         },
         -1, -1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Edits::ClickSection(*later, false); // a press on one section selects it alone
        Edits::ClickSection(*a, false);
        Edits::ClickSection(*b, true);
        Edits::ClickSection(*c, true);
        ClearUndo();
        const std::string before = Text();
        boxes->boxes.clear();
        MainForm->UpdateCommandStates();
        EXPECT_TRUE(PressAndAnswer("ActionSpaceEqually", [&](TBaseForm& d) {
            auto& space = static_cast<TSpaceEquallyForm&>(d);
            EXPECT_EQ(space.Time->text(), Q(TicksToText(110 * TicksPerSecond, -5)));
            k.answer(space);
        }));
        EXPECT_EQ(boxes->boxes.size(), k.warnings);
        if (k.warnings) {
            EXPECT_EQ(boxes->boxes[0].text,
                      L"Time given is too short to hold all sections and has been adjusted.");
        }
        EXPECT_EQ(a->Start(), 0);
        EXPECT_EQ(b->Start(), k.b < 0 ? 30 * sec : k.b);
        EXPECT_EQ(c->Start(), k.c < 0 ? 100 * sec : k.c);
        EXPECT_EQ(later->Start(), 150 * sec);
        if (k.b < 0) {
            EXPECT_FALSE(CanUndo());
        } else {
            ASSERT_TRUE(CanUndo());
            EXPECT_EQ(TopUndo()->name, L"Space Equally");
            PerformUndo();
            EXPECT_FALSE(CanUndo());
        }
        EXPECT_EQ(Text(), before);
    }
}

// An OK that changes nothing records nothing and leaves the project unchanged, on every dialog
// whose OK changes the project: each opened by its command, answered as shown (or brought back
// to what the project already is) and closed by a press on OK.
TEST_F(SettingsTest, AnOkThatChangesNothingRecordsNothing) {
    const std::wstring f = Sox(dir / "ten.wav", 10, 1);
    // A run already spaced without gaps, and one spaced 5 s apart on a second track.
    AudioSection* a = AddAudio(f, 0);
    AudioSection* b = AddAudio(f, 10 * TicksPerSecond);
    AudioSection* c = AddAudio(f, 20 * TicksPerSecond);
    Track* second = Edits::NewTrack(1);
    ASSERT_TRUE(second);
    AudioSection* d = AddAudio(f, 0, second);
    AudioSection* e = AddAudio(f, 15 * TicksPerSecond, second);
    AudioSection* g = AddAudio(f, 30 * TicksPerSecond, second);
    MainForm->LayoutTrackRows();
    const auto pressOk = [](TBaseForm& form) {
        QTest::mouseClick(form.OkButton(), Qt::LeftButton);
    };
    struct Case {
        const char* name;
        std::vector<Section*> selection;
        const char* action;
        std::function<void(TBaseForm&)> answer;
        size_t warnings;
    } cases[] = {
        {"Space Equally: a total too short, brought back to the run as it is",
         {a, b, c},
         "ActionSpaceEqually",
         [&](TBaseForm& form) {
             auto& space = static_cast<TSpaceEquallyForm&>(form);
             space.Time->setText(QStringLiteral("5"));
             pressOk(form);
             EXPECT_TRUE(space.isVisible());
             pressOk(form);
         },
         1},
        {"Space Equally: sections already spaced so", {d, e, g}, "ActionSpaceEqually", pressOk, 0},
        {"Space Equally: a gap of 0 between sections without gaps",
         {a, b, c},
         "ActionSpaceEqually",
         [&](TBaseForm& form) {
             auto& space = static_cast<TSpaceEquallyForm&>(form);
             space.Between->setChecked(true);
             space.Time->setText(QStringLiteral("0"));
             pressOk(form);
         },
         0},
        {"Move", {e}, "ActionMove", pressOk, 0},
        {"Track Settings", {e}, "ActionOptionsTrack", pressOk, 0},
        {"Project Settings", {e}, "ActionOptionsProject", pressOk, 0},
        {"Section Settings", {e}, "ActionOptionsSection", pressOk, 0},
        {"Effects", {e}, "ActionEffectAdd", pressOk, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Edits::ClickSection(*k.selection.front(), false);
        for (size_t i = 1; i < k.selection.size(); ++i)
            Edits::ClickSection(*k.selection[i], true);
        ClearUndo();
        SetModified(false);
        const std::string before = Text();
        boxes->boxes.clear();
        MainForm->UpdateCommandStates();
        ASSERT_TRUE(MainForm->Action(QString::fromLatin1(k.action))->isEnabled());
        EXPECT_TRUE(PressAndAnswer(k.action, k.answer));
        EXPECT_EQ(boxes->boxes.size(), k.warnings);
        EXPECT_FALSE(CanUndo()) << (CanUndo() ? Text::ToUtf8(TopUndo()->name) : "");
        EXPECT_FALSE(IsModified());
        EXPECT_EQ(Text(), before);
    }
}
