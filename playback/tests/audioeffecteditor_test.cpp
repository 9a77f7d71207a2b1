// The audio effect editor on a real section: an edit made through its controls and closed with
// OK is fused like sox's own volume effect and undone to the saved text exactly, Cancel leaves
// the project as it was, and the preview sounds through a PulseAudio null sink at the edited
// level.
#include "editor_fixtures.h"
#include "effects/audio/volume.h"
#include "effects/ui/audioeffectform.h"
#include "effects/ui/audioeffectslistform.h"
#include "engine_fixtures.h"
#include "platform/sound/pulse.h"
#include "platform/tests/pulse_sink.h"
#include "platform/ui/floatcontrols.h"
#include "platform/ui/msgbox.h"
#include "playback/audiopreviewer.h"
#include "playback/fuse.h"
#include "playback/pulse_device.h"
#include "project/projectfile.h"
#include "project/undo.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

using namespace enginetest;

namespace {

TAudioEffectForm* OpenEditor() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = dynamic_cast<TAudioEffectForm*>(w); f && f->isVisible()) return f;
    return nullptr;
}

// While the editor runs: adds "Volume" through the "Add Audio Effect" dialog, types 50 into
// its value box, and closes the editor with `close`.
void ScriptEditor(std::function<void(TAudioEffectForm&)> close) {
    QTimer::singleShot(0, [close] {
        TAudioEffectForm* f = OpenEditor();
        ASSERT_TRUE(f);
        QTimer::singleShot(0, [] {
            TAudioEffectsListForm* add = GetAudioEffectsListForm();
            const auto found =
                add->List->findItems("Volume", Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_FALSE(found.isEmpty());
            add->List->setCurrentItem(found.front());
            add->done(TBaseForm::kResultOk);
        });
        f->Add();
        ASSERT_EQ(f->EffectList.size(), 1u);
        Param::Parameter* volume = f->CurrentEffect->GetParameter(0);
        auto* box = dynamic_cast<TFloatSpinBox*>(f->Rows[volume].ValueEditor);
        ASSERT_TRUE(box);
        box->setValue(50);
        close(*f);
    });
}

class EditorEngineTest : public EditorTest {
protected:
    void InstallEditor() override {
        host_.audioEffectList = [] { return std::make_unique<AudioEffectsInterface>(); };
        host_.audioEffectEditor = [](const AudioEffectsInterface& l) {
            return CreateAudioEffectEditorForm(l, nullptr, {});
        };
    }
};

} // namespace

TEST_F(EditorEngineTest, OkFusesLikeSoxVolumeAndUndoRestoresTheSavedText) {
    const std::string tone =
        Sox("tone.wav", "-r 44100 -c 2 -b 32 -e float", "synth 2 sine 440 vol 0.8");
    AudioSection* section = AddAudio(AddTrack(), tone, 0);
    ASSERT_TRUE(section->Effects());
    const std::string before = Path("before.Clipmere");
    ASSERT_TRUE(WriteProject(W(before)));

    ScriptEditor([](TAudioEffectForm& f) { f.done(TBaseForm::kResultOk); });
    section->EditEffects();
    auto* list = dynamic_cast<AudioEffectsInterface*>(section->Effects());
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->At(0)->Name(), L"Volume");
    ASSERT_TRUE(CanUndo());
    EXPECT_EQ(TopUndo()->name, L"Audio Effects");

    Writer w = WaveWriter(L"IEEE float signed 32 bit, stereo");
    const std::string out = Path("fused.wav");
    ASSERT_TRUE(FuseToAudio(*w.file, *w.format, W(out), 0, std::nullopt, false));
    const std::string ref = Path("ref.wav");
    testsupport::Tool({"sox", tone, "-e", "float", "-b", "32", ref, "vol", "0.5"});
    const auto ours = Samples(out), theirs = Samples(ref);
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, double(std::fabs(ours[i] - theirs[i])));
    EXPECT_LT(worst, 1e-6);

    PerformUndo();
    const std::string undone = Path("undone.Clipmere");
    ASSERT_TRUE(WriteProject(W(undone)));
    EXPECT_EQ(ReadText(undone), ReadText(before));
}

TEST_F(EditorEngineTest, CancelAfterTheSameEditsLeavesTheProjectAsItWas) {
    const std::string tone = Sox("tone.wav", "-r 44100 -c 1 -b 16", "synth 1 sine 300");
    ExpectCancelLeavesTheProject<TAudioEffectForm>(ScriptEditor, *AddAudio(AddTrack(), tone, 0),
                                                   Path("before.Clipmere"), Path("after.Clipmere"));
}

TEST_F(EditorEngineTest, CancelButtonEscAndCloseBoxAllAskBeforeDroppingTheEdit) {
    const std::string tone = Sox("tone.wav", "-r 44100 -c 1 -b 16", "synth 1 sine 300");
    ExpectCloseRoadsAsk<TAudioEffectForm, AudioEffectsInterface>(
        ScriptEditor, *AddAudio(AddTrack(), tone, 0), Path("before.Clipmere"),
        Path("after.Clipmere"), L"Volume");
}

// ---- The preview through a private null sink ----

namespace {

std::unique_ptr<DeviceIO> SinkDevice(const soundtest::PrivateSink& sink, int direction) {
    DeviceList list;
    ListAudioDevices(list, direction, 3);
    const std::wstring id(sink.name.begin(), sink.name.end());
    for (const auto& d : list) {
        if (direction == 1 &&
            static_cast<const DeviceIOWASAPI::OSDeviceIOPlay&>(*d).EndpointId() == id)
            return d->Clone();
        if (direction == 0 && d->Name().starts_with(L"LOOPBACK ") &&
            static_cast<const DeviceIOWASAPI::OSDeviceIORecord&>(*d).EndpointId() == id)
            return d->Clone();
    }
    return nullptr;
}

// RMS of the first channel per 20 ms window of what the loopback records, with the wall-clock
// time each window arrived.
struct Recording {
    std::vector<double> rms;
    std::vector<std::chrono::steady_clock::time_point> at;
    int64_t frames = 0; // recorded so far
};

// The median of the windows in [from, to) that carry sound: a window cut by a scheduling gap
// under load does not move it.
double Median(const Recording& rec, size_t from, size_t to) {
    std::vector<double> v;
    for (size_t i = from; i < to && i < rec.rms.size(); ++i)
        if (rec.rms[i] > 0.01) v.push_back(rec.rms[i]);
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace

TEST_F(EditorEngineTest, PreviewSoundsAtTheEditedLevelAndFollowsAChangeQuickly) {
    if (!Sound::Pulse::ServerAvailable() &&
        !(soundtest::FindTestServer() && Sound::Pulse::ServerAvailable()))
        GTEST_SKIP() << "no PulseAudio server answers";
    soundtest::PrivateSink sink;
    ASSERT_TRUE(sink.Ok());
    const std::string tone =
        Sox("tone.wav", "-r 44100 -c 2 -b 32 -e float", "synth 6 sine 1000 vol 0.5");
    AudioSection* section = AddAudio(AddTrack(), tone, 0);
    auto volume = std::make_unique<BXVolumeEffect>(L"Volume", 0.0, 6.0);
    Param::Parameter* level = volume->GetParameter(0);
    level->SetPoint(0, 100, 0, 0);

    auto in = SinkDevice(sink, 0);
    ASSERT_TRUE(in);
    ASSERT_TRUE(in->Open(0, 200, 44100, 2, 32));
    ASSERT_TRUE(in->Start());
    AudioPreviewer previewer(2, [&sink] { return SinkDevice(sink, 1); });
    previewer.Start(*section, {volume.get()}, 0.0);

    Recording rec;
    std::vector<float> block, window;
    const auto begin = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point changedAt{}, heard{};
    int64_t editFrame = -1;
    const std::chrono::steady_clock::time_point none{};
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - begin > std::chrono::seconds(10)) break;
        if (changedAt != none && now - changedAt > std::chrono::milliseconds(1300)) break;
        if (changedAt == none && heard != none && now - heard > std::chrono::milliseconds(800)) {
            { // the user's edit: half the level, made under the parameter's lock
                CSLock lock(level->Lock());
                level->Points().front().value = 50;
            }
            level->InvalidateCache();
            changedAt = std::chrono::steady_clock::now();
            // The frame the loopback is capturing now: what is recorded and what waits.
            editFrame = rec.frames + std::max(0, in->Record(nullptr));
        }
        const int waiting = in->Record(nullptr);
        ASSERT_GE(waiting, 0);
        if (waiting > 0) {
            block.resize(size_t(waiting) * 2);
            const int n = in->Record(block.data());
            for (int i = 0; i < n; ++i) {
                ++rec.frames;
                window.push_back(block[size_t(i) * 2]);
                if (window.size() == 882) {
                    double sum = 0;
                    for (float v : window)
                        sum += double(v) * v;
                    rec.rms.push_back(std::sqrt(sum / double(window.size())));
                    rec.at.push_back(std::chrono::steady_clock::now());
                    if (heard == none && rec.rms.back() > 0.01) heard = rec.at.back();
                    window.clear();
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    previewer.Stop();
    in->Close();
    EXPECT_EQ(previewer.TakeStatus(), 0);

    // The full level before the change, half of it some time after (windows of 20 ms).
    ASSERT_NE(changedAt, none) << "nothing reached the sink";
    const size_t edit = static_cast<size_t>(editFrame / 882);
    const double full = 0.5 / std::sqrt(2.0);
    const double loud = Median(rec, edit > 25 ? edit - 25 : 0, edit);
    const double quiet = Median(rec, edit + 20, edit + 60);
    ASSERT_GT(loud, 0.0) << "nothing reached the sink: " << rec.rms.size() << " windows";
    EXPECT_NEAR(20 * std::log10(loud / full), 0.0, 0.1);
    EXPECT_NEAR(20 * std::log10(quiet / loud), 20 * std::log10(0.5), 0.1);
    // Counted in captured frames from the one being captured at the edit to the first window
    // at the new level: the delay through the previewer, the device buffer and the sink.
    double latencyMs = 1e9;
    for (size_t i = edit; i < rec.rms.size(); ++i)
        if (std::fabs(rec.rms[i] / loud - 0.5) < 0.1) {
            latencyMs = (static_cast<double>(i) * 882 - static_cast<double>(editFrame)) / 44.1;
            break;
        }
    // The device buffer bounds it, with a little for the sink and the 20 ms windows.
    EXPECT_LT(latencyMs, AudioPreviewer::kBufferMs + 50.0);
    RecordProperty("edit_heard_after_ms", std::to_string(latencyMs));
}

TEST(AudioPreviewerStatus, AMissingDeviceIsReportedOnceAndTheNextStartWorks) {
    int asked = 0;
    AudioPreviewer previewer(2, [&asked]() -> std::unique_ptr<DeviceIO> {
        ++asked;
        return nullptr;
    });
    Section section(L"Silent", SecondsToTicks(1.0));
    auto finish = [&previewer] {
        for (int i = 0; i < 500 && previewer.Busy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    previewer.Start(section, {}, 0.0);
    finish();
    EXPECT_FALSE(previewer.Busy());
    // The failure waits for the UI to take it, however long that takes, and is taken once.
    EXPECT_EQ(previewer.TakeStatus(), 1);
    EXPECT_EQ(previewer.TakeStatus(), 0);
    previewer.Start(section, {}, 0.0);
    finish();
    EXPECT_EQ(previewer.TakeStatus(), 1);
    EXPECT_EQ(asked, 2);
}
