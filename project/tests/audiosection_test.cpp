// Audio sections over files made by sox: what they learn of the file, routing, ranges read
// from project elements, the waveform scan against a block max/min reference, change checks,
// relocation and the settings dialog's undo group.
#include "audiofixture.h"

#include "platform/base/berr.h"
#include "project/filereader.h"
#include "project/preparedmedia.h"
#include "project/projectsettings.h"
#include "streams/resampler.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>

namespace {

using testsupport::SoxSamples;

long SoxiNumber(const std::string& flag, const std::string& path) {
    return std::stol(ToolOutput({"soxi", flag, path}));
}

void SetMtime(const std::string& path, time_t seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimes(path.c_str(), times);
}

pugi::xml_node AudioElement(pugi::xml_document& doc, const std::string& path, Ticks from, Ticks to,
                            const char* speed = nullptr) {
    pugi::xml_node e = doc.append_child("Section");
    SetAttribute(e, "Name", L"Clip");
    SetAttribute(e, "Start", TicksToPreciseText(0));
    SetAttribute(e, "From", TicksToPreciseText(from));
    SetAttribute(e, "To", TicksToPreciseText(to));
    SetAttribute(e, "Colour", L"#FF00FF00");
    if (speed) e.append_attribute("Speed") = speed;
    SetAttribute(e, "Type", L"Audio");
    e.append_child("FileName").text().set(path.c_str());
    return e;
}

} // namespace

TEST_F(AudioModelTest, SectionsReportWhatSoxiReports) {
    struct Case {
        const char* name;
        const char* format;
        const char* effects;
    };
    const Case cases[] = {
        {"mono.wav", "-r 22050 -c 1 -b 16", "synth 1.0 sine 300"},
        {"stereo.wav", "-r 44100 -c 2 -b 24", "synth 2.5 sine 300 sine 500"},
        {"six.wav", "-r 48000 -c 6 -b 16", "synth 0.3 sine 100"},
        {"st.aiff", "-r 32000 -c 2 -b 16", "synth 0.4 sine 100"},
        {"odd.au", "-r 11025 -c 2 -b 16", "synth 0.77 noise"},
        {"three.wav", "-r 11025 -c 3 -b 24", "synth 0.77 noise"},
    };
    for (const Case& c : cases) {
        const std::string path = Sox(c.name, c.format, c.effects);
        SCOPED_TRACE(c.name);
        std::unique_ptr<AudioSection> section;
        try {
            section = std::make_unique<AudioSection>(W(path), L"");
        } catch (const Berr::Exception& e) {
            FAIL() << "code " << e.Code();
        }
        AudioSection& s = *section;
        const long rate = SoxiNumber("-r", path);
        const long channels = SoxiNumber("-c", path);
        const long frames = SoxiNumber("-s", path);
        EXPECT_EQ(s.SampleRate(), rate);
        EXPECT_EQ(s.Channels(), channels);
        EXPECT_EQ(s.MediaLength(), SecondsToTicks(static_cast<double>(frames) / rate));
        EXPECT_EQ(s.From(), 0);
        EXPECT_EQ(s.To(), s.MediaLength());
        EXPECT_EQ(s.ChannelMask(), (1 << channels) - 1);
        EXPECT_EQ(s.Name(), W(std::string(c.name).substr(0, std::string(c.name).find('.'))));
        EXPECT_EQ(s.InfoText(), IntToText(rate) + L" Hz x " + IntToText(channels));
        // Mono goes to both front outputs; every other file channel i to output i.
        if (channels == 1) {
            ASSERT_EQ(s.Routing().count, 2);
            EXPECT_EQ(s.Routing().pairs[0].output, 0);
            EXPECT_EQ(s.Routing().pairs[1].input, 0);
            EXPECT_EQ(s.Routing().pairs[1].output, 1);
        } else {
            ASSERT_EQ(s.Routing().count, channels);
            for (int i = 0; i < channels; ++i) {
                EXPECT_EQ(s.Routing().pairs[i].input, i);
                EXPECT_EQ(s.Routing().pairs[i].output, i);
            }
        }
    }
}

TEST_F(AudioModelTest, UnusableFormatsAreRefusedWith16) {
    // sox's nine-channel Wave file: no built-in reader takes it.
    const std::string nine = Sox("nine.wav", "-r 8000 -c 9 -b 16", "synth 0.1 sine 440");
    EXPECT_THROW(AudioSection(W(nine), L""), Berr::Exception);
    // A plug-in that hands on whatever its header says.
    if (!UseTonePlugin()) GTEST_SKIP() << "test plug-in not built";
    struct Case {
        const char* name;
        uint32_t rate, channels;
        int code;
    };
    for (Case c : {Case{"ok.tone", 8000, 2, 0}, Case{"nine.tone", 8000, 9, 16},
                   Case{"none.tone", 8000, 0, 16}, Case{"zero.tone", 0, 2, 16}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        {
            std::ofstream out(path, std::ios::binary);
            const uint32_t header[3] = {c.rate, c.channels, 800};
            out.write("TONE", 4);
            out.write(reinterpret_cast<const char*>(header), sizeof header);
            const std::vector<float> data(800 * 9, 0.5f);
            out.write(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::streamsize>(data.size() * sizeof(float)));
        }
        int code = 0;
        try {
            AudioSection s(W(path), L"");
            EXPECT_EQ(s.MediaLength(), OneSecond / 10);
        } catch (const Berr::Exception& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, c.code);
    }
}

TEST_F(AudioModelTest, ElementRangesAreRepairedAndMarked) {
    const std::string path = Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 1.0 sine 300");
    const Ticks length = AudioSection(W(path), L"").MediaLength();
    struct Case {
        Ticks from, to;
        const char* speed;
        Ticks wantFrom, wantTo;
        double wantSpeed;
        int flags;
    };
    const Case cases[] = {
        {0, length + 200, nullptr, 0, length, 1.0, LoadRangeRepaired},
        {0, length + 50, nullptr, 0, length, 1.0, 0},
        {length + 5 * OneSecond, length + 6 * OneSecond, nullptr, 0, length, 1.0,
         LoadRangeRepaired},
        // Past the end, shorter than the file: moved back whole, never longer than read.
        {length + 5 * OneSecond, length + 5 * OneSecond + length / 4, nullptr, length - length / 4,
         length, 1.0, LoadRangeRepaired},
        {100, 2000, "0.05", 100, 2000, 1.0, LoadValueRepaired},
        {100, 2000, "20", 100, 2000, 1.0, LoadValueRepaired},
        {100, 2000, "10", 100, 2000, 10.0, 0},
        {100, 2000, "0.1", 100, 2000, 0.1, 0},
        {100, 2000, "fast", 100, 2000, 1.0, 0},
    };
    for (const Case& c : cases) {
        Project().loadErrorFlags = 0;
        pugi::xml_document doc;
        AudioSection s(AudioElement(doc, path, c.from, c.to, c.speed));
        SCOPED_TRACE(testing::Message()
                     << c.from << ".." << c.to << " speed " << (c.speed ? c.speed : "-"));
        EXPECT_EQ(s.From(), c.wantFrom);
        EXPECT_EQ(s.To(), c.wantTo);
        EXPECT_DOUBLE_EQ(s.Speed(), c.wantSpeed);
        EXPECT_EQ(Project().loadErrorFlags, c.flags);
    }
}

TEST_F(AudioModelTest, ChannelMapIsReadClampedAndCapped) {
    const std::string path = Sox("s.wav", "-r 8000 -c 2 -b 16", "synth 0.2 sine 300");
    pugi::xml_document doc;
    pugi::xml_node e = AudioElement(doc, path, 0, 1000);
    pugi::xml_node map = e.append_child("ChannelMap");
    auto add = [&](const char* tag, const char* in, const char* out) {
        pugi::xml_node c = map.append_child(tag);
        if (in) c.append_attribute("Input") = in;
        if (out) c.append_attribute("Output") = out;
    };
    add("Connection", "1", "5");
    add("Connection", "7", "9"); // clamped to 1 -> 7
    add("Other", "-3", "x");     // any child name; clamped / not a number -> 0
    add("Connection", nullptr, "2");
    for (int i = 0; i < 70; ++i)
        add("Connection", "0", "0");
    AudioSection s(e);
    ASSERT_EQ(s.Routing().count, 64);
    EXPECT_EQ(s.Routing().pairs[0].input, 1);
    EXPECT_EQ(s.Routing().pairs[0].output, 5);
    EXPECT_EQ(s.Routing().pairs[1].input, 1);
    EXPECT_EQ(s.Routing().pairs[1].output, 7);
    EXPECT_EQ(s.Routing().pairs[2].input, 0);
    EXPECT_EQ(s.Routing().pairs[2].output, 0);
    EXPECT_EQ(s.Routing().pairs[3].input, 0);
    EXPECT_EQ(s.Routing().pairs[3].output, 2);
}

// Sections of one file start with equal routings; each then changes only its own, and a
// routing that differs from the default only in a slot beyond its count stays different
// through a copy and a project element.
TEST_F(AudioModelTest, EachSectionKeepsItsOwnRouting) {
    const std::string path = Sox("r.wav", "-r 8000 -c 2 -b 16", "synth 0.2 sine 300");
    AudioSection a(W(path), L""), b(W(path), L"");
    const ChannelMap fresh = a.Routing();
    ASSERT_EQ(fresh.count, 2);
    ASSERT_TRUE(b.Routing().Equals(fresh));

    ChannelMap stale = fresh;
    stale.Connect(1, 0);
    stale.Disconnect(1, 0); // count 2 again; the third slot keeps {1, 0}
    ASSERT_FALSE(stale.Equals(fresh));
    a.SetRouting(stale);
    EXPECT_TRUE(a.Routing().Equals(stale));
    EXPECT_TRUE(b.Routing().Equals(fresh));

    ChannelMap swapped;
    swapped.Connect(0, 1);
    swapped.Connect(1, 0);
    b.SetRouting(swapped);
    EXPECT_TRUE(a.Routing().Equals(stale));
    EXPECT_TRUE(b.Routing().Equals(swapped));

    const std::unique_ptr<Section> copy = a.Clone();
    EXPECT_TRUE(dynamic_cast<AudioSection&>(*copy).Routing().Equals(stale));
    a.SetRouting(fresh);
    EXPECT_TRUE(a.Routing().Equals(fresh));
    EXPECT_TRUE(dynamic_cast<AudioSection&>(*copy).Routing().Equals(stale));

    // Written and read back: the pairs within the count come back, the default as the default.
    for (AudioSection* s : {&a, &b}) {
        pugi::xml_document doc;
        pugi::xml_node e = doc.append_child("Section");
        s->WriteXml(e);
        AudioSection read(e);
        EXPECT_TRUE(read.Routing().Equals(s->Routing()));
    }
}

// A copy (Copy, Paste, Split) takes what its section read while the file keeps its date: an
// overwritten file with its stamp kept still copies whole, mono routing and range included.
// Once the file's date moves, or when the section names a decoder, the copy opens the file
// again (and here fails, as an unreadable file does).
TEST_F(AudioModelTest, ACopyReadsTheFileOnlyWhenItsDateMoved) {
    const std::string path = Sox("m.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 300");
    AudioSection s(W(path), L"");
    s.SetRange(OneSecond / 10, OneSecond / 5);
    AudioSection hinted(W(path), L"wav");
    OverwriteKeepingStamp(path);
    const std::unique_ptr<Section> copy = s.Clone();
    auto& audio = dynamic_cast<AudioSection&>(*copy);
    EXPECT_EQ(audio.SampleRate(), 8000);
    EXPECT_EQ(audio.Channels(), 1);
    EXPECT_EQ(audio.MediaLength(), OneSecond / 2);
    EXPECT_EQ(audio.From(), OneSecond / 10);
    EXPECT_EQ(audio.To(), OneSecond / 5);
    EXPECT_TRUE(audio.Routing().Equals(s.Routing()));
    EXPECT_EQ(audio.Routing().count, 2) << "a mono file feeds both outputs";
    EXPECT_EQ(audio.FileDate(), s.FileDate());
    EXPECT_THROW((void)hinted.Clone(), Berr::Exception);

    timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
    ::clock_gettime(CLOCK_REALTIME, &later[1]);
    later[1].tv_sec += 10;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_THROW((void)s.Clone(), Berr::Exception);
}

TEST_F(AudioModelTest, PeaksEqualBlockMaxMinOfTheSamples) {
    // 1.234 s: the last block is short and forms a block of its own.
    const std::string path = Sox("wave.wav", "-r 44100 -c 2 -e floating-point -b 32",
                                 "synth 1.234 sine 50-3000 noise vol 0.7");
    const std::vector<float> samples = SoxSamples(path);
    AudioSection s(W(path), L"");
    // The scan runs at the file's rate whatever the speed: speed must not change the peaks.
    s.SetSpeed(2.5);
    ASSERT_TRUE(s.StartScan());
    s.WaitForScan();
    const int block = 441, channels = 2;
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    const int blocks = static_cast<int>((frames + block - 1) / block);
    ASSERT_EQ(s.ScannedBlocks(), blocks);
    EXPECT_EQ(s.PeakCount(), static_cast<int64_t>(1.234L / 0.01L + 2) * channels);
    for (int b = 0; b < blocks; ++b) {
        for (int c = 0; c < channels; ++c) {
            float hi = -2, lo = 2;
            for (int64_t f = int64_t{b} * block; f < std::min<int64_t>(frames, (b + 1) * block);
                 ++f) {
                hi = std::max(hi, samples[f * channels + c]);
                lo = std::min(lo, samples[f * channels + c]);
            }
            ASSERT_NEAR(s.Peaks()[b * channels + c].max, hi, 1e-6) << b << "/" << c;
            ASSERT_NEAR(s.Peaks()[b * channels + c].min, lo, 1e-6) << b << "/" << c;
        }
    }
    EXPECT_TRUE(s.ScanMark());
    EXPECT_TRUE(ChangeFlags & ChangeScanned);
}

TEST_F(AudioModelTest, CacheOfTenSecondsHoldsEveryBlockWithSlack) {
    const std::string path = Sox("ten.wav", "-r 44100 -c 2 -b 16", "synth 10 sine 300");
    AudioSection s(W(path), L"");
    // 10 / 0.01 falls just below 1000 in extended precision: 1001 blocks of room.
    EXPECT_EQ(s.PeakCapacity(), 1001 * 2);
    ASSERT_TRUE(s.StartScan());
    s.WaitForScan();
    EXPECT_EQ(s.ScannedBlocks(), 1000);
}

TEST_F(AudioModelTest, CopiesTakeCompletePeaksAndDeletingStopsTheScanner) {
    const std::string path = Sox("c.wav", "-r 8000 -c 1 -b 16", "synth 0.5 sine 300");
    AudioSection s(W(path), L"");
    ASSERT_TRUE(s.StartScan());
    s.WaitForScan();
    auto copy = s.Clone();
    auto* audio = static_cast<AudioSection*>(copy.get());
    EXPECT_EQ(audio->ScannedBlocks(), s.ScannedBlocks());
    ASSERT_NE(audio->Peaks(), nullptr);
    EXPECT_EQ(audio->Peaks()[3].max, s.Peaks()[3].max);
    EXPECT_TRUE(audio->Decoder().empty());

    // A long file deleted at once: the destructor stops the scan before freeing the cache.
    const std::string longer = Sox("l.wav", "-r 48000 -c 2 -b 16", "synth 60 sine 300");
    for (int i = 0; i < 3; ++i) {
        auto t = std::make_unique<AudioSection>(W(longer), L"");
        ASSERT_TRUE(t->StartScan());
        t.reset();
    }
}

// Scans of many sections share a few threads: starting 40 adds at most two threads, sections
// deleted while their scan waits or runs (the Delete command undone, redone, then its record
// dropped) are safe, and every scan that ends gives exactly the peaks of a scan on its own.
TEST_F(AudioModelTest, ManyScansShareAFewThreadsAndDeletedSectionsLeaveThem) {
    const std::string path = Sox("m.wav", "-r 48000 -c 2 -b 16", "synth 8 sine 300-2000 noise");
    AudioSection alone(W(path), L"");
    ASSERT_TRUE(alone.StartScan());
    alone.WaitForScan();
    const int blocks = alone.ScannedBlocks();
    ASSERT_EQ(blocks, 800);
    auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    Track& track = AddTrack();
    std::vector<AudioSection*> all;
    for (int i = 0; i < 40; ++i) {
        auto owned = std::make_unique<AudioSection>(W(path), L"");
        all.push_back(owned.get());
        track.InsertSection(std::move(owned), i * 10 * OneSecond);
    }
    const auto before = threads();
    for (AudioSection* s : all)
        ASSERT_TRUE(s->StartScan());
    EXPECT_LE(threads(), before + 2);
    // Every other section deleted at once, most of them still waiting.
    SelectOnly(nullptr);
    for (size_t i = 0; i < all.size(); i += 2)
        AddToSelection(all[i]);
    AddUndo(std::make_unique<UndoSelectionDelete>());
    for (Section* s : SectionList(SelectionList()))
        s->Detach();
    SelectOnly(nullptr);
    PerformUndo();
    PerformRedo();
    ClearUndo(); // the record, unapplied, deletes them
    ASSERT_EQ(track.Sections().size(), all.size() / 2);
    for (size_t i = 1; i < all.size(); i += 2) {
        AudioSection* s = all[i];
        s->WaitForScan();
        ASSERT_FALSE(s->Scanning());
        ASSERT_EQ(s->ScannedBlocks(), blocks) << i;
        ASSERT_TRUE(std::equal(s->Peaks(), s->Peaks() + int64_t{blocks} * 2, alone.Peaks(),
                               [](const PeakEntry& a, const PeakEntry& b) {
                                   return a.max == b.max && a.min == b.min;
                               }))
            << i;
    }
}

// A section deleted while a scanning thread opens its reader gives the opening up at once; the
// opening runs on in the file libraries and drops the reader at its end. The window frees those
// libraries only after EndPeakOpenings, which waits for that end.
TEST_F(AudioModelTest, OpeningsGivenUpByDeletedSectionsAreWaitedForBeforeTheLibrariesGo) {
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool entered = false, open = false;
        std::atomic<bool> dropped{false};
    };
    struct Reader : FrameSource {
        explicit Reader(Gate& g) : gate(g) {}
        ~Reader() override { gate.dropped = true; } // a file closing through its library
        int Rate() const noexcept override { return 48000; }
        int Channels() const noexcept override { return 2; }
        int Read(float*, int) noexcept override { return 0; }
        Gate& gate;
    };
    struct SlowOpen : AudioSection {
        SlowOpen(const std::wstring& file, std::shared_ptr<Gate> g)
            : AudioSection(file, L""), gate(std::move(g)) {}
        PeakReaderOpener PeakOpener() override {
            return [g = gate]() -> std::unique_ptr<FrameSource> {
                std::unique_lock hold(g->lock);
                g->entered = true;
                g->changed.notify_all();
                g->changed.wait(hold, [&] { return g->open; });
                return std::make_unique<Reader>(*g);
            };
        }
        std::shared_ptr<Gate> gate;
    };
    const std::string path = Sox("slow.wav", "-r 48000 -c 2 -b 16", "synth 2 sine 300");
    AudioSection::EndPeakOpenings(); // nothing under way: returns at once
    auto gate = std::make_shared<Gate>();
    auto section = std::make_unique<SlowOpen>(W(path), gate);
    ASSERT_TRUE(section->StartScan());
    {
        std::unique_lock hold(gate->lock);
        ASSERT_TRUE(
            gate->changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate->entered; }));
    }
    section.reset(); // does not wait for the opening
    std::atomic<bool> ended{false}, droppedFirst{false};
    std::thread closing([&] {
        AudioSection::EndPeakOpenings();
        droppedFirst = gate->dropped.load();
        ended = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ended) << "the wait ended while the reader was still opening";
    {
        std::lock_guard hold(gate->lock);
        gate->open = true;
    }
    gate->changed.notify_all();
    closing.join();
    EXPECT_TRUE(droppedFirst) << "the wait ended before the reader was dropped";
}

TEST_F(AudioModelTest, PaintDrawsScannedBarsInChannelColours) {
    // Left channel full scale, right channel silent.
    const std::string path =
        Sox("p.wav", "-r 8000 -c 2 -b 16", "synth 1 square 100 square 100 remix 1 2v0");
    Track& track = AddTrack();
    auto owned = std::make_unique<AudioSection>(W(path), L"");
    AudioSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    SetViewRange(0, OneSecond);
    s->UpdateFrame();
    QImage image(1000, 30, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    {
        QPainter painter(&image);
        PaintSection(*s, painter); // starts the scan
    }
    s->WaitForScan();
    {
        QPainter painter(&image);
        PaintSection(*s, painter);
    }
    // Lanes of 15 px: the left lane shows white bars across the lane, the right lane a thin
    // red line at its centre (22.5) and black elsewhere.
    EXPECT_EQ(image.pixel(500, 7) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(500, 2) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(500, 17) & 0xFFFFFF, 0u);
    EXPECT_NE(image.pixel(500, 22) & 0xFF0000, 0u);
}

// A silent channel's line shows in every lane at every row height: a line thinner than a
// pixel row lies between pixel centres in some lanes and must still be drawn there.
TEST_F(AudioModelTest, SilentChannelsShowTheirLineInEveryLane) {
    const std::string path = Sox("silent.wav", "-r 8000 -c 4 -b 16", "trim 0 1");
    Track& track = AddTrack();
    auto owned = std::make_unique<AudioSection>(W(path), L"");
    AudioSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    SetViewRange(0, OneSecond);
    ASSERT_TRUE(s->StartScan());
    s->WaitForScan();
    const int oldHeight = TrackHeight;
    for (int height : {40, 47, 53, 61, 70, 83, 100, 131}) {
        SCOPED_TRACE(height);
        SetTrackHeight(height);
        s->UpdateFrame();
        const RectF r = s->GetContentRect();
        QImage image(int(r.right) + 4, int(r.bottom) + 4, QImage::Format_ARGB32);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            PaintSection(*s, painter);
        }
        const double lane = r.Height() / 4.0;
        const int column = int(r.left + r.right) / 2;
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            // The brightest pixel of the lane in a column: the line, at the lane's centre.
            const QColor want = QColor::fromRgba(WaveformColours[i]);
            int best = 0, row = -1;
            for (int y = int(r.top + i * lane); y < int(r.top + (i + 1) * lane); ++y) {
                const QColor c = QColor::fromRgb(image.pixel(column, y));
                const int level = c.red() + c.green() + c.blue();
                if (level > best) best = level, row = y;
            }
            ASSERT_GE(row, 0) << "no line in the lane";
            EXPECT_NEAR(row + 0.5, r.top + i * lane + lane / 2, 1.0);
            // In the channel's own hue, at least a quarter of its strength.
            const QColor got = QColor::fromRgb(image.pixel(column, row));
            EXPECT_GE(4 * best, want.red() + want.green() + want.blue());
            EXPECT_LE(got.red(), want.red());
            EXPECT_LE(got.green(), want.green());
            EXPECT_LE(got.blue(), want.blue());
        }
    }
    SetTrackHeight(oldHeight);
}

// Zoomed out, a column shows the loudest of all the blocks it covers: a click of one block in
// the middle of a column's blocks is not lost between columns.
TEST_F(AudioModelTest, ZoomedOutColumnsShowEveryBlockTheyCover) {
    // 60 s of silence with a 10 ms click (one block) at 30.02 s.
    const std::string path =
        Sox("click.wav", "-r 8000 -c 1 -b 16", "synth 0.01 square 100 vol 0.9 pad 30.02 29.97");
    Track& track = AddTrack();
    auto owned = std::make_unique<AudioSection>(W(path), L"");
    AudioSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    SetViewRange(0, 60 * OneSecond);
    s->UpdateFrame();
    ASSERT_TRUE(s->StartScan());
    s->WaitForScan();
    const RectF r = s->GetContentRect();
    ASSERT_GT(r.Width(), 100);
    QImage image(int(r.right) + 4, int(r.bottom) + 4, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        PaintSection(*s, painter);
    }
    // Several blocks to a column; the columns whose bars reach the lane's upper part.
    const double step = 6000.0 / r.Width();
    ASSERT_GT(step, 3);
    const int y = int(r.top + r.Height() * 0.2);
    std::vector<int> loud;
    for (int x = int(r.left); x < int(r.right); ++x)
        if ((image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFFu) loud.push_back(x);
    // The click's column (and the one its 2 px bar overlaps), nowhere else.
    const double click = r.left + 3002 / step;
    ASSERT_FALSE(loud.empty());
    EXPECT_LE(loud.size(), 3u);
    for (int x : loud)
        EXPECT_NEAR(x, click, 2.0);
}

TEST_F(AudioModelTest, ChangedFileIsCheckedAgain) {
    const std::string path = Sox("f.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 300");
    SetMtime(path, 1'000'000);
    AudioSection s(W(path), L"");
    EXPECT_FALSE(s.CheckFileChanged());
    s.SetRange(2 * OneSecond, 3 * OneSecond);
    // The highest peak of a whole scan.
    auto scannedPeak = [&s] {
        EXPECT_TRUE(s.StartScan());
        s.WaitForScan();
        EXPECT_GT(s.ScannedBlocks(), 0);
        float top = 0;
        for (int64_t i = 0; s.Peaks() && i < int64_t{s.ScannedBlocks()} * s.Channels(); ++i)
            top = std::max(top, s.Peaks()[i].max);
        return top;
    };
    const float loud = scannedPeak();
    EXPECT_GT(loud, 0.5f);

    // Written again with other samples of the same format and length (a quarter of the level,
    // as sox writes them), new date: true once, and the peaks drawn are scanned from the new
    // samples.
    Sox("f.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 300 vol 0.25");
    SetMtime(path, 1'000'100);
    EXPECT_TRUE(s.CheckFileChanged());
    EXPECT_FALSE(s.CheckFileChanged());
    EXPECT_EQ(s.MediaLength(), 3 * OneSecond);
    EXPECT_EQ(s.Peaks(), nullptr);
    const float quiet = scannedPeak(); // the peaks are kept on the drawing's scale
    EXPECT_GT(quiet, 0.1f * loud);
    EXPECT_LT(quiet, 0.5f * loud);

    // Shorter and mono: the window keeps its length and ends at the new end, routing and
    // peaks follow the new format.
    Sox("f.wav", "-r 44100 -c 1 -b 16", "synth 1.5 sine 300");
    SetMtime(path, 1'000'200);
    EXPECT_TRUE(s.CheckFileChanged());
    EXPECT_EQ(s.Channels(), 1);
    EXPECT_EQ(s.MediaLength(), SecondsToTicks(1.5));
    EXPECT_EQ(s.To(), s.MediaLength());
    EXPECT_EQ(s.From(), s.MediaLength() - OneSecond);
    EXPECT_EQ(s.Routing().count, 2);
    EXPECT_EQ(s.Peaks(), nullptr);
    EXPECT_EQ(s.ScannedBlocks(), 0);

    // Shorter than the window: From stops at 0.
    Sox("f.wav", "-r 44100 -c 1 -b 16", "synth 0.5 sine 300");
    SetMtime(path, 1'000'300);
    EXPECT_TRUE(s.CheckFileChanged());
    EXPECT_EQ(s.From(), 0);
    EXPECT_EQ(s.To(), SecondsToTicks(0.5));

    // Now nine channels: the open checks apply again, the section keeps what it had.
    Sox("f.wav", "-r 44100 -c 9 -b 16", "synth 0.5 sine 300");
    SetMtime(path, 1'000'400);
    EXPECT_TRUE(s.CheckFileChanged());
    EXPECT_EQ(s.Channels(), 1);
}

TEST_F(AudioModelTest, MissingFilesOfOneMovedFolderAskOnce) {
    const std::string a = Sox("one.wav", "-r 8000 -c 1 -b 16", "synth 0.2 sine 300");
    const std::string b = Sox("two.wav", "-r 8000 -c 1 -b 16", "synth 0.2 sine 300");
    const std::string moved = dir + "/moved";
    std::filesystem::create_directory(moved);
    std::filesystem::rename(a, moved + "/one.wav");
    std::filesystem::rename(b, moved + "/two.wav");
    int chooses = 0;
    std::wstring caption;
    host.chooseFolder = ([&](const std::wstring& cap, const std::wstring& start,
                             const std::wstring&, std::wstring& chosen) {
        ++chooses;
        caption = cap;
        EXPECT_EQ(start, W(dir) + L"/");
        chosen = W(moved);
        return true;
    });
    pugi::xml_document doc;
    AudioSection first(AudioElement(doc, a, 0, 1000));
    AudioSection second(AudioElement(doc, b, 0, 1000));
    EXPECT_EQ(first.FileName(), W(moved) + L"/one.wav");
    EXPECT_EQ(second.FileName(), W(moved) + L"/two.wav");
    ASSERT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(host.questions[0], L"Section \"Clip\" cannot be found.  Select new folder?");
    EXPECT_EQ(chooses, 1);
    EXPECT_EQ(caption, L"Where is Clip");
    EXPECT_EQ(ReplacementFolder(), W(moved) + L"/");
}

TEST_F(AudioModelTest, RelocationAnswers) {
    const std::string gone = dir + "/gone.wav";
    struct Case {
        int answer;
        bool chooserCancels;
        int flags;
    };
    for (Case c :
         {Case{7, false, 0}, Case{2, false, LoadCancelled}, Case{6, true, LoadCancelled}}) {
        Project().loadErrorFlags = 0;
        ProjectLoadCancelled() = false;
        host.answer = c.answer;
        host.chooseFolder = ([&](const std::wstring&, const std::wstring&, const std::wstring&,
                                 std::wstring&) { return !c.chooserCancels; });
        pugi::xml_document doc;
        pugi::xml_node e = AudioElement(doc, gone, 0, 1000);
        FileSection s(e);
        EXPECT_EQ(s.FileName(), W(gone));
        EXPECT_EQ(Project().loadErrorFlags, c.flags);
        EXPECT_EQ(ProjectLoadCancelled(), c.flags != 0);
        // The audio kind cannot open the missing file.
        EXPECT_ANY_THROW(AudioSection{e});
    }
    ProjectLoadCancelled() = false;
}

TEST_F(AudioModelTest, ElementWithoutFileNameIsNotRelocated) {
    // Even with a replacement folder set and a user who would cancel.
    ReplacementFolder() = W(dir) + L"/";
    Project().loadErrorFlags = 0;
    host.answer = 2;
    pugi::xml_document doc;
    pugi::xml_node e = AudioElement(doc, "unused", 0, 1000, "2");
    e.remove_child("FileName");
    FileSection s(e);
    EXPECT_EQ(s.FileName(), L"");
    EXPECT_TRUE(host.questions.empty());
    EXPECT_EQ(Project().loadErrorFlags, 0);
    EXPECT_DOUBLE_EQ(s.Speed(), 2.0);
    ReplacementFolder().clear();
}

TEST_F(AudioModelTest, FileDateChangesAreSeenOnce) {
    const std::string path = Sox("d.wav", "-r 8000 -c 1 -b 16", "synth 0.1 sine 300");
    SetMtime(path, 2'000'000);
    FileSection s(W(path));
    EXPECT_FALSE(s.CheckFileChanged());
    SetMtime(path, 2'000'001);
    EXPECT_TRUE(s.CheckFileChanged());
    EXPECT_FALSE(s.CheckFileChanged());
    std::filesystem::remove(path);
    EXPECT_TRUE(s.CheckFileChanged()); // vanished: date 0, once
    EXPECT_FALSE(s.CheckFileChanged());
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("Section");
    FileSection bare(e);
    EXPECT_TRUE(bare.FileName().empty());
    EXPECT_TRUE(host.questions.empty());
}

TEST_F(AudioModelTest, SourceIsResampledOnlyWhenRatesDiffer) {
    const std::string path = Sox("r.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 300");
    AudioSection s(W(path), L"");
    Bfx::ChainPtr t = s.CreateAudioSource(0, 44100);
    auto* resampler = dynamic_cast<TransformPolyphaseResample*>(t.get());
    ASSERT_NE(resampler, nullptr);
    EXPECT_DOUBLE_EQ(resampler->Factor(), 0.91875);
    ASSERT_NE(resampler->Converter(), nullptr);
    EXPECT_EQ(resampler->Converter()->Chunk(), 11025);
    // Two whole rates at speed 1: the precomputed bank of 147 phases.
    EXPECT_TRUE(resampler->Converter()->UsesFixedRatio());
    EXPECT_EQ(resampler->Rate(), 44100);
    EXPECT_NE(dynamic_cast<FileReader*>(resampler->Source()), nullptr);
    t = s.CreateAudioSource(0, 48000);
    EXPECT_NE(dynamic_cast<FileReader*>(t.get()), nullptr);
    s.SetSpeed(2.0);
    t = s.CreateAudioSource(0, 96000);
    EXPECT_NE(dynamic_cast<FileReader*>(t.get()), nullptr);
    t = s.CreateAudioSource(0, 48000);
    resampler = dynamic_cast<TransformPolyphaseResample*>(t.get());
    ASSERT_NE(resampler, nullptr);
    EXPECT_DOUBLE_EQ(resampler->Factor(), 0.5);
    ASSERT_NE(resampler->Converter(), nullptr);
    EXPECT_FALSE(resampler->Converter()->UsesFixedRatio()); // a speed change
}

namespace {

struct DialogAnswers {
    int result = 1;
    std::wstring title, from, to;
    uint32_t colour = 0;
    double speed = 100;
    ChannelMap routing;
};
DialogAnswers answers;

class ScriptedDialog : public AudioSectionOptionsDialog {
public:
    int Run() override { return answers.result; }
    std::wstring Title() override { return answers.title; }
    uint32_t Colour() override { return answers.colour; }
    double SpeedPercent() override { return answers.speed; }
    std::wstring FromText() override { return answers.from; }
    std::wstring ToText() override { return answers.to; }
    ChannelMap Routing() override { return answers.routing; }
};

std::unique_ptr<AudioSectionOptionsDialog> MakeDialog(AudioSection&) {
    return std::make_unique<ScriptedDialog>();
}

} // namespace

TEST_F(AudioModelTest, SettingsDialogIsOneUndoGroup) {
    const std::string path = Sox("o.wav", "-r 8000 -c 2 -b 16", "synth 2 sine 300");
    Track& track = AddTrack();
    auto owned = std::make_unique<AudioSection>(W(path), L"");
    AudioSection* s = owned.get();
    track.InsertSection(std::move(owned), 0);
    host.audioSectionOptions = &MakeDialog;
    answers = {};
    answers.title = s->Name();
    answers.colour = s->Colour();
    answers.from = TicksToPreciseText(s->From());
    answers.to = TicksToPreciseText(s->To());
    answers.routing = s->Routing();
    ClearUndo();
    s->ShowOptions();
    EXPECT_FALSE(CanUndo()); // OK with nothing changed

    answers.title = L"Renamed";
    answers.speed = 50;
    answers.from = L"0.5";
    answers.routing.Clear();
    answers.routing.Connect(1, 0);
    s->ShowOptions();
    EXPECT_EQ(s->Name(), L"Renamed");
    EXPECT_DOUBLE_EQ(s->Speed(), 0.5);
    EXPECT_EQ(s->From(), OneSecond / 2);
    EXPECT_EQ(s->Routing().count, 1);
    ASSERT_TRUE(CanUndo());
    EXPECT_EQ(TopUndo()->name, L"Audio Settings");
    PerformUndo();
    EXPECT_EQ(s->Name(), L"o");
    EXPECT_DOUBLE_EQ(s->Speed(), 1.0);
    EXPECT_EQ(s->From(), 0);
    EXPECT_EQ(s->Routing().count, 2);
    EXPECT_FALSE(CanUndo());
}

// A reader whose sound ends before the length it states, without saying so (the test plug-in
// hands on whatever its header says): the section's reader fails where the sound ends instead
// of ending as if complete, and the peak scan names the file and that time for the window; a
// few frames short is the rounding of a stated length and reads as it is.
TEST_F(AudioModelTest, SoundEndingBeforeItsStatedLengthFailsWhereItEnds) {
    if (!UseTonePlugin()) GTEST_SKIP() << "test plug-in not built";
    const auto tone = [&](const char* name, uint32_t stated, size_t held) {
        const std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        const uint32_t header[3] = {8000, 2, stated};
        out.write("TONE", 4);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        const std::vector<float> data(held * 2, 0.5f);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size() * sizeof(float)));
        return W(path);
    };
    const std::wstring short_ = tone("short.tone", 8000, 800);
    const std::wstring rounded = tone("rounded.tone", 810, 800);
    std::vector<float> buffer(4000 * 2);
    {
        AudioFileReader reader(short_, L"");
        EXPECT_EQ(reader.Read(buffer.data(), 4000), 800);
        EXPECT_EQ(reader.Read(buffer.data(), 4000), -Berr::NoAudio);
        // From a seek into the sound, the same.
        ASSERT_TRUE(reader.Seek(0.05));
        EXPECT_EQ(reader.Read(buffer.data(), 4000), 400);
        EXPECT_EQ(reader.Read(buffer.data(), 4000), -Berr::NoAudio);
    }
    {
        AudioFileReader reader(rounded, L"");
        EXPECT_EQ(reader.Read(buffer.data(), 4000), 800);
        EXPECT_EQ(reader.Read(buffer.data(), 4000), 0);
    }
    (void)TakeSectionReadFailures();
    AudioSection s(short_, L"");
    ASSERT_TRUE(s.StartScan());
    s.WaitForScan();
    const std::vector<SectionReadFailure> failures = TakeSectionReadFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].file, short_);
    EXPECT_EQ(failures[0].code, Berr::NoAudio);
    EXPECT_NEAR(failures[0].seconds, 0.1, 0.011);
}

TEST_F(AudioModelTest, FileLongerThanItsHeaderFillsTheCacheAndStops) {
    if (!UseTonePlugin()) GTEST_SKIP() << "test plug-in not built";
    // The header says 800 frames (0.1 s); the data holds 8000.
    const std::string path = dir + "/long.tone";
    {
        std::ofstream out(path, std::ios::binary);
        const uint32_t header[3] = {8000, 2, 800};
        out.write("TONE", 4);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        const std::vector<float> data(8000 * 2, 0.5f);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size() * sizeof(float)));
    }
    AudioSection s(W(path), L"");
    EXPECT_EQ(s.MediaLength(), OneSecond / 10);
    // trunc(0.1 / 0.01 + 2) = 11 blocks of room (0.1 / 0.01 falls just below 10).
    ASSERT_EQ(s.PeakCapacity(), 11 * 2);
    ASSERT_TRUE(s.StartScan());
    s.WaitForScan();
    EXPECT_EQ(s.ScannedBlocks(), 11);
    EXPECT_FLOAT_EQ(s.Peaks()[21].max, 0.25f); // the plug-in's mark
}

// Within a probe scope every distinct file is probed once; a file rewritten in between (other
// size or modification time) is probed again by the next scope, which reads its new length.
TEST_F(AudioModelTest, AProbeScopeProbesEachFileOnce) {
    const std::string a = Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 300");
    const std::string b = Sox("b.wav", "-r 22050 -c 1 -b 16", "synth 2 sine 300");
    pugi::xml_document doc;
    FileProbeScope scope;
    std::vector<std::unique_ptr<AudioSection>> sections;
    for (const std::string& path : {a, b, a, a, b})
        sections.push_back(
            std::make_unique<AudioSection>(AudioElement(doc, path, 0, SecondsToTicks(0.5))));
    EXPECT_EQ(scope.Probes(), 2);
    EXPECT_EQ(sections[2]->SampleRate(), 44100);
    EXPECT_EQ(sections[4]->Channels(), 1);
    EXPECT_EQ(sections[4]->MediaLength(), SecondsToTicks(2.0));

    Sox("a.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 300");
    SetMtime(a, 1000000000);
    {
        FileProbeScope inner; // a scope of its own looks and probes again
        AudioSection again(AudioElement(doc, a, 0, SecondsToTicks(0.5)));
        AudioSection fresh(AudioElement(doc, b, 0, SecondsToTicks(0.5)));
        EXPECT_EQ(inner.Probes(), 2);
        EXPECT_EQ(again.MediaLength(), SecondsToTicks(3.0));
    }
    AudioSection outer(AudioElement(doc, b, 0, SecondsToTicks(0.5)));
    EXPECT_EQ(scope.Probes(), 2);
    EXPECT_EQ(outer.MediaLength(), SecondsToTicks(2.0));
}

// Files opened ahead on another thread: the sections made while they are in use take what the
// opening found and open nothing themselves; a file rewritten since is opened again, and a file
// that could not be opened is refused as it would be without.
TEST_F(AudioModelTest, SectionsTakeWhatWasOpenedAheadOnAnotherThread) {
    const std::string a = Sox("a.wav", "-r 22050 -c 1 -b 16", "synth 2 sine 300");
    const std::string b = Sox("b.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 300");
    const std::string text = (std::filesystem::path(a).parent_path() / "notes.txt").string();
    std::ofstream(text) << "not sound";
    PreparedMedia ahead;
    std::thread([&] {
        for (const std::string& path : {a, b, text})
            ahead.Open(W(path), PreparedMedia::As::Audio);
    }).join();
    EXPECT_EQ(PreparedMedia::FindAudio(W(a), L""), nullptr) << "none in use";

    Sox("b.wav", "-r 44100 -c 2 -b 16", "synth 3 sine 300");
    SetMtime(b, 1000000000);
    FileProbeScope probes;
    PreparedMedia::Use use(ahead);
    AudioSection one(W(a), L"");
    EXPECT_EQ(probes.Probes(), 0) << "taken from what was opened ahead";
    EXPECT_EQ(one.SampleRate(), 22050);
    EXPECT_EQ(one.Channels(), 1);
    EXPECT_EQ(one.MediaLength(), SecondsToTicks(2.0));
    AudioSection changed(W(b), L"");
    EXPECT_EQ(probes.Probes(), 1) << "rewritten since: opened again";
    EXPECT_EQ(changed.MediaLength(), SecondsToTicks(3.0));
    int aheadCode = 0, nowCode = 0;
    try {
        AudioSection refused(W(text), L"");
    } catch (const Berr::Exception& e) {
        aheadCode = e.Code();
    }
    EXPECT_EQ(probes.Probes(), 1);
    {
        PreparedMedia none;
        PreparedMedia::Use without(none);
        try {
            AudioSection refused(W(text), L"");
        } catch (const Berr::Exception& e) {
            nowCode = e.Code();
        }
    }
    EXPECT_NE(aheadCode, 0);
    EXPECT_EQ(aheadCode, nowCode);
}
