#include "project/audiosection.h"
#include "project/readlosses.h"

#include "audiofile/file.h"
#include "audiofile/manager.h"
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"
#include "audiofile/timetext.h"
#include "platform/threads/threads.h"
#include "project/edits/hold.h"
#include "project/effects_services.h"
#include "project/filereader.h"
#include "project/host.h"
#include "project/loadreport.h"
#include "project/preparedmedia.h"
#include "project/projectsettings.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/views.h"
#include "streams/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Stored To may exceed the medium by this many ticks without the load being marked.
constexpr Ticks RangeSlack = 100;

std::unique_ptr<Fx::EffectsInterface> NewEffectList() {
    return Services().CreateAudioEffectList();
}

} // namespace

const uint32_t WaveformColours[8] = {0xFFFFFFFF, 0xFFFF0000, 0xFF32CD32, 0xFF6A5ACD,
                                     0xFF1E90FF, 0xFF808080, 0xFF8B4513, 0xFFF0E68C};

// ---- Losses met by readers ----

namespace {
struct LossLedger {
    std::mutex lock;
    std::deque<SectionReadLoss> losses;
    uint64_t first = 0; // the serial of losses.front()
    std::map<const Bap::AudioFile*, std::wstring> files;
};
LossLedger& Ledger() {
    static LossLedger* ledger = new LossLedger; // never freed: readers run until the end
    return *ledger;
}
constexpr size_t kKeptLosses = 4096;

// The files of the open readers that can say losses, by reader.
void NameReader(const Bap::AudioFile* reader, const std::wstring& path) {
    LossLedger& ledger = Ledger();
    std::lock_guard hold(ledger.lock);
    ledger.files[reader] = path;
}

void ForgetReader(const Bap::AudioFile* reader) noexcept {
    LossLedger& ledger = Ledger();
    std::lock_guard hold(ledger.lock);
    ledger.files.erase(reader);
}

void RecordReadLoss(const Bap::AudioFile* reader, int rate, const Bap::ReadLoss& loss) noexcept {
    // A frame the file holds twice, left out, takes nothing from what plays.
    if (loss.kind == Bap::ReadLoss::Repeated) return;
    try {
        const double perFrame = 1.0 / std::max(rate, 1);
        LossLedger& ledger = Ledger();
        std::lock_guard hold(ledger.lock);
        const auto file = ledger.files.find(reader);
        if (file == ledger.files.end()) return;
        const bool end = loss.kind == Bap::ReadLoss::EarlyEnd || loss.kind == Bap::ReadLoss::CutEnd;
        SectionReadLoss entry{file->second, end, loss.kind == Bap::ReadLoss::TimeUnsure,
                              double(loss.frame) * perFrame,
                              loss.kind == Bap::ReadLoss::CutEnd ? -1.0
                                                                 : double(loss.frames) * perFrame};
        ledger.losses.push_back(std::move(entry));
        while (ledger.losses.size() > kKeptLosses) {
            ledger.losses.pop_front();
            ++ledger.first;
        }
    } catch (...) { // a loss that cannot be kept is not worth failing the read for
    }
}
} // namespace

uint64_t ReadLossMark() {
    LossLedger& ledger = Ledger();
    std::lock_guard hold(ledger.lock);
    return ledger.first + ledger.losses.size();
}

std::vector<SectionReadLoss> ReadLossesSince(uint64_t& mark) {
    LossLedger& ledger = Ledger();
    std::lock_guard hold(ledger.lock);
    const uint64_t from = std::max(mark, ledger.first);
    std::vector<SectionReadLoss> out;
    for (uint64_t i = from; i < ledger.first + ledger.losses.size(); ++i)
        out.push_back(ledger.losses[size_t(i - ledger.first)]);
    mark = ledger.first + ledger.losses.size();
    return out;
}

std::vector<FileLossSummary> SummariseLosses(const std::vector<SectionReadLoss>& all) {
    std::vector<FileLossSummary> out;
    // The same stretch met by several readers (a scan and a fuse, two sections of one file)
    // counts once.
    std::set<std::tuple<std::wstring, int, int64_t>> seen;
    for (const SectionReadLoss& loss : all) {
        const int kind = loss.earlyEnd ? 1 : loss.unsure ? 2 : 0;
        if (!seen.emplace(loss.file, kind, std::llround(loss.seconds * 1000)).second) continue;
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const FileLossSummary& s) { return s.file == loss.file; });
        if (it == out.end()) {
            out.push_back(FileLossSummary{loss.file, loss.seconds});
            it = out.end() - 1;
        }
        it->from = std::min(it->from, loss.seconds);
        if (loss.unsure) {
            if (it->unsureFrom < 0 || loss.seconds < it->unsureFrom) it->unsureFrom = loss.seconds;
        } else if (loss.earlyEnd) {
            it->endsAt = loss.seconds;
            it->statedEnd = loss.seconds + loss.length;
        } else {
            ++it->stretches;
            it->silent += loss.length;
        }
    }
    return out;
}

std::wstring DescribeLosses(const FileLossSummary& s) {
    std::wstring text;
    if (s.stretches > 0) {
        wchar_t length[40];
        std::swprintf(length, std::size(length), L"%.3f s", s.silent);
        text = s.stretches == 1 ? L"a damaged stretch of " + std::wstring(length) +
                                      L" could not be decoded and plays as silence"
                                : std::to_wstring(s.stretches) + L" damaged stretches (" + length +
                                      L" in all) could not be decoded and play as silence";
    }
    if (s.endsAt >= 0) {
        if (!text.empty()) text += L"; ";
        text += L"its data ends at " + TimeToText(s.endsAt, -3, 2) +
                (s.statedEnd < s.endsAt
                     ? std::wstring(L", where the file is cut off")
                     : L", before its stated end (" + TimeToText(s.statedEnd, -3, 2) + L")");
    }
    if (s.unsureFrom >= 0) {
        if (!text.empty()) text += L"; ";
        text += L"the time of its sound after " + TimeToText(s.unsureFrom, -3, 2) + L" is not sure";
    }
    return text;
}

// ---- AudioFileReader ----

AudioFileReader::AudioFileReader(const std::wstring& path, const std::wstring& decoder) {
    file_ = OpenAudioFileWithHint(path.c_str(), decoder, false);
    if (!file_) throw Berr::Exception(Berr::NoReader);
    try {
        Bbase::Owned<Bap::Format> format(file_->NewFormat());
        if (!format) throw Berr::Error(Berr::BadFormat);
        channels_ = format->Channels();
        rate_ = format->Rate();
        flags_ = format->Flags();
        // A stream without channels or rate cannot be read, blocked or timed.
        if (channels_ < 1 || channels_ > 8 || rate_ <= 0) throw Berr::Error(Berr::BadFormat);
        if (dynamic_cast<Bap::LossReport*>(file_)) NameReader(file_, path);
    } catch (...) {
        file_->CloseRead();
        file_->Release();
        throw;
    }
}

AudioFileReader::~AudioFileReader() {
    ForgetReader(file_);
    file_->CloseRead();
    file_->Release();
}

int64_t AudioFileReader::Frames() const {
    return file_->Length();
}

int AudioFileReader::Read(float* buffer, int frames) noexcept {
    int result;
    try {
        result = file_->Read(buffer, frames);
    } catch (const Berr::Exception& e) {
        result = -e.Code();
    } catch (...) {
        result = -Berr::Unknown;
    }
    if (result > 0) delivered_ += result;
    if (auto* report = dynamic_cast<Bap::LossReport*>(file_)) {
        Bap::ReadLoss losses[8];
        for (int n; (n = report->TakeLosses(losses, 8)) > 0;)
            for (int i = 0; i < n; ++i) {
                endSaid_ = endSaid_ || losses[i].kind == Bap::ReadLoss::EarlyEnd ||
                           losses[i].kind == Bap::ReadLoss::CutEnd;
                RecordReadLoss(file_, rate_, losses[i]);
            }
    }
    // A few frames short is the rounding of a length stated in time.
    constexpr int64_t kRoundingFrames = 16;
    if (result == 0 && frames > 0 && !endSaid_ &&
        file_->Length() - (seekFrame_ + delivered_) > kRoundingFrames)
        return -Berr::NoAudio;
    return result;
}

bool AudioFileReader::Seek(double seconds) noexcept {
    const auto frame = static_cast<int64_t>(std::trunc(rate_ * seconds + 0.5));
    const int code = Berr::Guard([&] { return file_->Seek(frame); });
    if (code != 0) return false;
    delivered_ = 0;
    seekFrame_ = std::max<int64_t>(frame, 0);
    return true;
}

// ---- Scanner ----

// A scan of one section's peaks, run by one of the shared scanning threads, which also opens
// its reader: a long file takes a second or more to open on a busy machine, and the window
// asks for the scan while it draws. The section owns it; its destructor takes it out of the
// queue, gives up an opening still under way (the thread drops the reader when it is open), or
// waits while a thread scans (the scan looks at Terminated once per 10 ms block).
class AudioSection::Scanner {
public:
    // The reader's opening: what the scanning thread needs of it, kept while the scanner that
    // gave it up is gone.
    struct Opening {
        PeakReaderOpener open;
        int channels = 0;
        bool abandoned = false; // under the queue's lock
    };

    Scanner(AudioSection& section, PeakReaderOpener open)
        : opening_(std::make_shared<Opening>(Opening{std::move(open), section.Channels()})),
          section_(section) {}
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Queues the scan; throws when no scanning thread can be made.
    void Start();
    // Blocks until the scan has ended (or was taken out of the queue).
    void WaitFor() const;
    [[nodiscard]] bool Terminated() const noexcept {
        return terminated_.load(std::memory_order_acquire);
    }
    // Acquire: a caller that sees it also sees every peak the scan wrote.
    [[nodiscard]] bool Finished() const noexcept {
        return finished_.load(std::memory_order_acquire);
    }

    // The queue's side, on a scanning thread with no lock held: the reader the opening gives,
    // or null when it cannot be opened or is of another shape than the section knows (it
    // would write past the cache).
    static std::unique_ptr<FrameSource> Open(const Opening& opening) noexcept {
        std::unique_ptr<FrameSource> reader;
        try {
            reader = opening.open();
        } catch (...) { // the cache stays empty of peaks; the section paints black
        }
        if (reader && reader->Channels() != opening.channels) reader.reset();
        return reader;
    }
    // The queue's side: runs the scan on a scanning thread.
    void Run() noexcept {
        try {
            section_.ScanPeaks(*this, *reader_);
        } catch (...) { // the peaks scanned so far stay; the rest stays black
        }
        reader_.reset();
    }

    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    // Under the queue's lock.
    bool running_ = false;
    bool opening_now_ = false;
    std::shared_ptr<Opening> opening_;
    std::unique_ptr<FrameSource> reader_;

private:
    AudioSection& section_;
};

namespace {
// Scans wait here for a few threads of lower priority, so that showing many sections for the
// first time neither starts a thread per section nor waits for one on the window thread. The
// newest scan runs first: the sections just brought into sight. Made once and never freed,
// so sections deleted at exit still find it.
constexpr int kScanThreads = 2;

class ScanQueue {
public:
    static ScanQueue& Get() {
        static ScanQueue* const queue = new ScanQueue;
        return *queue;
    }
    void Add(AudioSection::Scanner& scan) {
        std::lock_guard hold(lock_);
        if (workers_.size() < static_cast<size_t>(kScanThreads)) {
            auto worker = std::make_unique<Worker>(*this);
            worker->SetPriority(Threads::ThreadPriority::Lower);
            try {
                worker->Start();
                workers_.push_back(std::move(worker));
            } catch (...) {
                // Without a thread the scan cannot run; with one it only waits longer.
                if (workers_.empty()) throw;
            }
        }
        waiting_.push_back(&scan);
        wake_.notify_one();
    }
    // Takes the scan out of the queue, gives up its opening, or waits until the thread
    // running it lets it go.
    void Remove(AudioSection::Scanner& scan) {
        scan.terminated_.store(true, std::memory_order_release);
        std::unique_lock hold(lock_);
        const auto at = std::find(waiting_.begin(), waiting_.end(), &scan);
        if (at != waiting_.end() || scan.opening_now_) {
            if (at != waiting_.end()) waiting_.erase(at);
            // The thread opening the reader looks only at the opening from now on.
            scan.opening_->abandoned = true;
            scan.finished_.store(true, std::memory_order_release);
            done_.notify_all();
        }
        done_.wait(hold, [&] { return !scan.running_; });
    }
    void WaitFor(const AudioSection::Scanner& scan) {
        std::unique_lock hold(lock_);
        done_.wait(hold, [&] { return scan.Finished(); });
    }
    void WaitForOpenings() {
        std::unique_lock hold(lock_);
        done_.wait(hold, [&] { return openings_ == 0; });
    }

private:
    class Worker : public Threads::Thread {
    public:
        explicit Worker(ScanQueue& queue) : queue_(queue) {}
        ~Worker() override { Stop(); }

    protected:
        void Execute() override { queue_.Work(); }

    private:
        ScanQueue& queue_;
    };

    void Work() {
        std::unique_lock hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return !waiting_.empty(); });
            AudioSection::Scanner* scan = waiting_.back();
            waiting_.pop_back();
            if (!scan->reader_) {
                // Opened with no lock held; the scanner may be gone by the end.
                const std::shared_ptr<AudioSection::Scanner::Opening> opening = scan->opening_;
                scan->opening_now_ = true;
                ++openings_;
                hold.unlock();
                std::unique_ptr<FrameSource> reader = AudioSection::Scanner::Open(*opening);
                hold.lock();
                if (opening->abandoned) {
                    hold.unlock();
                    reader.reset();
                    hold.lock();
                    --openings_;
                    done_.notify_all();
                    continue;
                }
                --openings_;
                scan->opening_now_ = false;
                if (!reader) {
                    scan->finished_.store(true, std::memory_order_release);
                    done_.notify_all();
                    continue;
                }
                scan->reader_ = std::move(reader);
            }
            scan->running_ = true;
            hold.unlock();
            scan->Run();
            hold.lock();
            scan->running_ = false;
            scan->finished_.store(true, std::memory_order_release);
            done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_; // a scan was queued
    std::condition_variable done_; // a scan ended or left a thread
    std::vector<AudioSection::Scanner*> waiting_;
    std::vector<std::unique_ptr<Worker>> workers_;
    int openings_ = 0; // readers being opened, or dropped after their scan was given up
};
} // namespace

void AudioSection::EndPeakOpenings() {
    ScanQueue::Get().WaitForOpenings();
}

AudioSection::Scanner::~Scanner() {
    ScanQueue::Get().Remove(*this);
}

void AudioSection::Scanner::Start() {
    ScanQueue::Get().Add(*this);
}

void AudioSection::Scanner::WaitFor() const {
    ScanQueue::Get().WaitFor(*this);
}

// ---- AudioSection ----

AudioSection::AudioSection() : FileSection(std::wstring()), effects_(NewEffectList()) {
    channelMask_ = 0;
}

AudioSection::AudioSection(const std::wstring& fileName, const std::wstring& decoder)
    : FileSection(fileName), decoder_(decoder), effects_(NewEffectList()) {
    OpenFile();
    SetRange(0, MediaLength());
}

AudioSection::AudioSection(pugi::xml_node node) : FileSection(node), effects_(NewEffectList()) {
    if (!FileName().empty()) {
        OpenFile();
        Ticks from = From();
        Ticks to = To();
        const Ticks media = MediaLength();
        if (to - media > RangeSlack) NoteRangeRepaired();
        if (from > media || from < 0) NoteRangeRepaired();
        // Never longer than read, so it stays clear of the section after it.
        FitReadRange(from, to, media);
        SetRange(from, to);
    }
    decoder_ = ReadAttribute(node, "Decoder");
    ReadChannelMap(node);
    if (effects_) effects_->LoadEffects(node, TicksToSeconds(From()), TicksToSeconds(To()));
}

AudioSection::~AudioSection() {
    StopScanner();
}

void AudioSection::ReleaseFinishedScanner() {
    if (scanner_ && scanner_->Finished()) scanner_.reset();
}

void AudioSection::StopScanner() {
    scanner_.reset(); // out of the queue, or waited for while a thread runs it
}

bool AudioSection::Scanning() const noexcept {
    return scanner_ && !scanner_->Finished();
}

void AudioSection::WaitForScan() {
    if (scanner_) scanner_->WaitFor();
}

void AudioSection::ApplyOpenChecks(int channels, int rate) const {
    if (channels < 1 || channels > 8 || rate <= 0) throw Berr::Error(Berr::BadFormat);
}

// ---- FileProbeScope ----

namespace {

struct ProbeKey {
    std::wstring path, decoder;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t seconds = 0, nanoseconds = 0;

    bool operator<(const ProbeKey& o) const {
        return std::tie(path, decoder, device, inode, size, seconds, nanoseconds) <
               std::tie(o.path, o.decoder, o.device, o.inode, o.size, o.seconds, o.nanoseconds);
    }
};

// The file's identity as the cache keys it, from `stamp` when the section has just looked at
// the file; false when it cannot be read (no caching then).
bool MakeProbeKey(const std::wstring& path, const std::wstring& decoder,
                  const std::optional<FileStamp>& stamp, ProbeKey& key) {
    FileStamp info;
    if (stamp)
        info = *stamp;
    else if (!StampFile(path, info))
        return false;
    key.path = path;
    key.decoder = decoder;
    key.device = static_cast<dev_t>(info.device);
    key.inode = static_cast<ino_t>(info.inode);
    key.size = static_cast<off_t>(info.size);
    key.seconds = info.seconds;
    key.nanoseconds = info.nanoseconds;
    return true;
}

thread_local FileProbeScope* activeProbeScope = nullptr;

} // namespace

struct FileProbeScope::Cache {
    struct Info {
        int rate = 0, channels = 0, flags = 0;
        int64_t frames = 0;
    };
    std::map<ProbeKey, Info> files;
    int probes = 0;
};

FileProbeScope::FileProbeScope() : cache_(std::make_unique<Cache>()), previous_(activeProbeScope) {
    activeProbeScope = this;
}

FileProbeScope::~FileProbeScope() {
    activeProbeScope = previous_;
}

int FileProbeScope::Probes() const noexcept {
    return cache_->probes;
}

void AudioSection::ReadFileInfo() {
    FileProbeScope::Cache::Info info;
    ProbeKey key;
    FileProbeScope* scope = activeProbeScope;
    const std::optional<FileStamp> stamp = TakeStamp();
    const bool keyed = scope && MakeProbeKey(FileName(), decoder_, stamp, key);
    const auto known =
        keyed ? scope->cache_->files.find(key) : decltype(scope->cache_->files.end()){};
    if (keyed && known != scope->cache_->files.end()) {
        info = known->second;
    } else if (const PreparedMedia::Audio* ahead = PreparedMedia::FindAudio(FileName(), decoder_)) {
        // Opened ahead of an add, off the window thread.
        if (ahead->error != 0) throw Berr::Error(ahead->error);
        ApplyOpenChecks(ahead->channels, ahead->rate);
        info.rate = ahead->rate;
        info.channels = ahead->channels;
        info.flags = ahead->flags;
        info.frames = ahead->frames;
    } else {
        AudioFileReader reader(FileName(), decoder_);
        ApplyOpenChecks(reader.Channels(), reader.Rate());
        info.rate = reader.Rate();
        info.channels = reader.Channels();
        info.flags = reader.Flags();
        info.frames = reader.Frames();
        if (scope) ++scope->cache_->probes;
        if (keyed) scope->cache_->files.emplace(std::move(key), info);
    }
    rate_ = info.rate;
    channels_ = info.channels;
    formatFlags_ = info.flags;
    const long double seconds =
        static_cast<long double>(info.frames) / static_cast<long double>(rate_);
    SetMediaLength(SecondsToTicks(static_cast<double>(seconds)));
}

namespace {

// A file's routing as OpenFile sets it: a mono file feeds the first two outputs, any other
// input i feeds output i.
ChannelMap DefaultRouting(int channels) {
    ChannelMap map;
    if (channels == 1) {
        map.Connect(0, 0);
        map.Connect(0, 1);
    } else {
        for (int i = 0; i < channels; ++i)
            map.Connect(i, i);
    }
    return map;
}

// The shared routings: none, then the default routings of 1 to 8 channels.
const std::array<ChannelMap, 9>& SharedRoutings() {
    static const std::array<ChannelMap, 9> maps = [] {
        std::array<ChannelMap, 9> m;
        for (int channels = 1; channels <= 8; ++channels)
            m[channels] = DefaultRouting(channels);
        return m;
    }();
    return maps;
}

} // namespace

const ChannelMap& AudioSection::NoRouting() noexcept {
    return SharedRoutings()[0];
}

void AudioSection::SetRouting(const ChannelMap& routing) {
    CLIPMERE_REQUIRE_HOLD(OwningTrack() != nullptr, "AudioSection::SetRouting");
    for (const ChannelMap& shared : SharedRoutings())
        if (shared.Equals(routing)) {
            routing_ = &shared;
            return;
        }
    // Kept once made: a reader copying the routing never reads a freed map.
    if (!ownRouting_) ownRouting_ = std::make_unique<ChannelMap>();
    *ownRouting_ = routing;
    routing_ = ownRouting_.get();
}

void AudioSection::ResetRouting() {
    CLIPMERE_REQUIRE_HOLD(OwningTrack() != nullptr, "AudioSection::ResetRouting");
    channelMask_ = LowBitMask(channels_);
    if (channels_ >= 1 && channels_ <= 8)
        routing_ = &SharedRoutings()[static_cast<size_t>(channels_)];
    else
        SetRouting(DefaultRouting(channels_));
}

void AudioSection::OpenFile() {
    StopScanner();
    scannedBlocks_.store(0, std::memory_order_release);
    formatFlags_ = 0;
    ReadFileInfo();
    ResetRouting();
}

void AudioSection::ReadChannelMap(pugi::xml_node node) {
    pugi::xml_node map = node.child("ChannelMap");
    if (!map) return;
    ChannelMap routing;
    int n = 0;
    for (pugi::xml_node c = map.first_child(); c && n < ChannelMap::MaxPairs;
         c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        int input = ReadIntAttribute(c, "Input", 0);
        int output = ReadIntAttribute(c, "Output", 0);
        input = std::clamp(input, 0, std::max(channels_ - 1, 0));
        output = std::clamp(output, 0, 7);
        routing.pairs[n].input = input;
        routing.pairs[n].output = output;
        ++n;
    }
    routing.count = n;
    SetRouting(routing);
}

void AudioSection::WriteXmlAttributes(XmlOut& out) const {
    FileSection::WriteXmlAttributes(out);
    out.Attribute("Type", TypeName());
    if (!decoder_.empty()) out.Attribute("Decoder", decoder_);
}

void AudioSection::WriteXmlContent(XmlOut& out) const {
    FileSection::WriteXmlContent(out);
    out.Open("ChannelMap");
    const ChannelMap& routing = Routing();
    for (int i = 0; i < routing.count; ++i) {
        out.Open("Connection");
        out.IntAttribute("Input", routing.pairs[i].input);
        out.IntAttribute("Output", routing.pairs[i].output);
        out.Close();
    }
    out.Close();
    WriteEffects(out, effects_.get());
}

AudioSection::AudioSection(const AudioSection& from, CloneOf)
    : FileSection(from.FileName()), effects_(NewEffectList()) {
    // What this section read holds while the file keeps its date: nothing is opened on the
    // window thread for a copy (an hour's recording takes a second to open on a busy machine).
    if (from.decoder_.empty() && FileDate() != 0 && FileDate() == from.FileDate()) {
        rate_ = from.rate_;
        channels_ = from.channels_;
        formatFlags_ = from.formatFlags_;
        SetMediaLength(from.MediaLength());
        ResetRouting();
    } else {
        OpenFile();
    }
    SetRange(0, MediaLength());
}

std::unique_ptr<Section> AudioSection::Clone() const {
    std::unique_ptr<AudioSection> copy(new AudioSection(*this, CloneOf{}));
    CopyTo(*copy);
    return copy;
}

void AudioSection::CopyTo(AudioSection& other) const {
    Section::CopyTo(other);
    other.SetRouting(Routing());
    const int scanned = ScannedBlocks();
    if (peaks_ && !Scanning() && int64_t{scanned} * channels_ >= peakCount_ - 2 &&
        other.channels_ == channels_ && other.rate_ == rate_) {
        other.StopScanner();
        other.peaks_ = std::make_unique<PeakEntry[]>(static_cast<size_t>(peakCount_));
        std::copy(peaks_.get(),
                  peaks_.get() + std::min<int64_t>(peakCount_, int64_t{scanned} * channels_),
                  other.peaks_.get());
        other.peakCount_ = peakCount_;
        other.scannedBlocks_.store(scanned, std::memory_order_release);
    }
    if (effects_ && other.effects_) effects_->CopyEffectsTo(*other.effects_);
}

bool AudioSection::CheckFileChanged() {
    if (!FileSection::CheckFileChanged()) return false;
    // The file was written again: its peaks are those of the old samples even where its format
    // and length stayed, so the next paint scans it again and shows what plays.
    DiscardPeaks();
    const int oldChannels = channels_;
    try {
        ReadFileInfo();
    } catch (...) {
        return true;
    }
    if (channels_ != oldChannels) ResetRouting();
    if (To() > MediaLength()) {
        const Ticks d = To() - From();
        const Ticks to = MediaLength();
        const Ticks from = std::max<Ticks>(to - d, 0);
        SetRange(from, to);
    }
    Invalidate(true);
    return true;
}

bool AudioSection::CanDecodeToWave() const {
    if (formatFlags_ & (Bap::Format::FlagVbr | Bap::Format::FlagCompressed)) return true;
    const std::wstring name = FileNamePart(FileName());
    const size_t dot = name.rfind(L'.');
    std::wstring ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
    for (auto& c : ext)
        c = static_cast<wchar_t>(std::towupper(c));
    return ext != L".WAV";
}

std::wstring AudioSection::InfoText() const {
    return IntToText(rate_) + L" Hz x " + IntToText(channels_);
}

Bfx::ChainPtr AudioSection::CreateReader() {
    return Bfx::ChainPtr(new FileReader(FileName(), decoder_, TicksToSeconds(TimelineLength())));
}

Bfx::ChainPtr AudioSection::CreateAudioSource(int, int outputRate) {
    try {
        Bfx::ChainPtr reader = CreateReader();
        if (!reader) return nullptr;
        const double rate = reader->Rate() * Speed();
        if (static_cast<double>(outputRate) == rate) return reader;
        // At the file's own speed the ratio of two whole rates is exact, and the stage takes
        // the precomputed filter bank for it (or the arbitrary-factor filter when the ratio
        // would need too many phases); speed changes take the arbitrary-factor filter.
        std::unique_ptr<TransformPolyphaseResample> resampler =
            Speed() == 1.0
                ? TransformPolyphaseResample::CreateForRates(reader->Rate(), outputRate,
                                                             outputRate / 4)
                : TransformPolyphaseResample::CreateForFactor(outputRate / rate, outputRate / 4);
        if (!resampler || !resampler->SetSource(reader.get())) return nullptr;
        reader.release(); // now released through the resampler's chain
        return Bfx::ChainPtr(resampler.release());
    } catch (...) {
        return nullptr;
    }
}

void AudioSection::EditEffects() {
    if (effects_) effects_->EditEffects();
}

void AudioSection::ShowOptions() {
    std::unique_ptr<AudioSectionOptionsDialog> dialog =
        UserInterface().CreateAudioSectionOptions(*this);
    if (!dialog || dialog->Run() != 1) return;
    const RangeOptions options = ReadRangeOptions(*dialog, Speed());
    const ChannelMap routing = dialog->Routing();
    if (!DiffersFrom(options) && routing.Equals(Routing())) return;
    Edits::Hold hold;
    TimelineStep trial;
    ApplyOptions(options, std::make_unique<UndoAudioSettings>(L"Audio", this));
    SetRouting(routing);
    trial.Keep();
}

// ---- Peaks ----

int64_t AudioSection::PeakCapacity() const noexcept {
    const long double seconds = static_cast<long double>(MediaLength()) / 10'000'000.0L;
    return static_cast<int64_t>(seconds / static_cast<long double>(0.01) + 2) * channels_;
}

AudioSection::PeakReaderOpener AudioSection::PeakOpener() {
    return [file = FileName(), decoder = decoder_]() -> std::unique_ptr<FrameSource> {
        return std::make_unique<AudioFileReader>(file, decoder);
    };
}

bool AudioSection::StartScan() {
    if (scanner_ && scanner_->Finished()) scanner_.reset();
    if (peaks_) return true;
    const int64_t count = PeakCapacity();
    if (count <= 0 || channels_ < 1) return false;
    // Left unset: the scan writes each entry before the count that covers it.
    peaks_.reset(new (std::nothrow) PeakEntry[static_cast<size_t>(count)]);
    if (!peaks_) return false;
    peakCount_ = count;
    scannedBlocks_.store(0, std::memory_order_release);
    PeakReaderOpener open;
    try {
        open = PeakOpener();
    } catch (...) {
        // The cache stays empty of peaks; the section paints black until the file changes.
        return true;
    }
    if (!open) return true;
    auto scanner = std::make_unique<Scanner>(*this, std::move(open));
    try {
        scanner->Start();
    } catch (...) {
        return true;
    }
    scanner_ = std::move(scanner);
    return true;
}

namespace {
std::mutex readFailuresLock;
std::vector<SectionReadFailure> readFailures;
} // namespace

std::vector<SectionReadFailure> TakeSectionReadFailures() {
    std::lock_guard hold(readFailuresLock);
    return std::exchange(readFailures, {});
}

void NoteSectionReadFailure(SectionReadFailure failure) {
    std::lock_guard hold(readFailuresLock);
    readFailures.push_back(std::move(failure));
}

void AudioSection::ScanPeaks(const Scanner& scanner, FrameSource& reader) {
    const int channels = channels_;
    const int block = std::max(1, static_cast<int>(reader.Rate() * 0.01));
    std::vector<float> buffer(static_cast<size_t>(block) * channels);
    std::vector<float> hi(channels), lo(channels);
    PeakEntry* const cache = peaks_.get();
    int64_t position = 0;
    int blocks = 0;
    while (!scanner.Terminated()) {
        const int n = reader.Read(buffer.data(), block);
        if (n < 0) {
            // The peaks read so far stay; the window says where and why reading stopped.
            std::lock_guard hold(readFailuresLock);
            readFailures.push_back(
                {FileName(), double(blocks) * block / std::max(1, reader.Rate()), -n});
            break;
        }
        if (n == 0) break;
        for (int c = 0; c < channels; ++c) {
            hi[c] = lo[c] = buffer[c];
        }
        for (int f = 1; f < n; ++f) {
            const float* frame = buffer.data() + static_cast<size_t>(f) * channels;
            for (int c = 0; c < channels; ++c) {
                if (frame[c] > hi[c]) hi[c] = frame[c];
                if (frame[c] < lo[c]) lo[c] = frame[c];
            }
        }
        if ((position * static_cast<int64_t>(sizeof(PeakEntry))) % 4096 == 0) MarkScanned();
        for (int c = 0; c < channels; ++c)
            cache[position + c] = PeakEntry{hi[c], lo[c]};
        position += channels;
        ++blocks;
        // Release: the entries above are complete before the count that covers them.
        scannedBlocks_.store(blocks, std::memory_order_release);
        if (int64_t{blocks + 1} * channels > peakCount_) break;
    }
    MarkScanned();
}

void AudioSection::DiscardPeaks() {
    StopScanner();
    peaks_.reset();
    peakCount_ = 0;
    scannedBlocks_.store(0, std::memory_order_release);
    Invalidate(true);
}

// ---- UndoAudioSettings ----

UndoAudioSettings::UndoAudioSettings(std::wstring typeName, AudioSection* section)
    : UndoSectionSettings(std::move(typeName), section), audio_(section),
      routing_(section->Routing()) {}

std::unique_ptr<Undo> UndoAudioSettings::Apply() {
    auto inverse = std::make_unique<UndoAudioSettings>(typeName_, audio_);
    RestoreSettings();
    audio_->SetRouting(routing_);
    return inverse;
}
