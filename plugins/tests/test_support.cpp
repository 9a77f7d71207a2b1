/*
 * Gives the plug-in tests what a host and the reference tools would otherwise supply. A library is
 * loaded and asked for its interface record, and readers and writers are then made through that
 * record. Test sound travels as interleaved floats: generated here, turned into integers for a
 * Wave file a tool can read, or pushed through a plug-in's writer and pulled back through its
 * reader. Metadata sits in a map of typed items that the container owns while plug-ins and tests
 * hold plain pointers into it. The fixture hands metadata over before opening a file, and shares
 * one loaded library per file name across all tests in the process.
 */
#include "plugins/tests/test_support.h"

#include "platform/base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace PluginTest {

std::string PluginDir() {
    return CLIPMERE_PLUGIN_DIR;
}

// A name without a slash is looked up in the build's plug-in folder. A failure in either step is
// recorded as a non-fatal test failure and leaves record_ null, so construction still completes
// and Open and Writer then return null.
Plugin::Plugin(const std::string& fileName) {
    const std::string path =
        fileName.find('/') == std::string::npos ? PluginDir() + "/" + fileName : fileName;
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL
    // keeps one plug-in's symbols from satisfying another's.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        return;
    }
    auto get =
        reinterpret_cast<Bap::GetAudioInterfaceFunc>(dlsym(handle_, Bap::GetAudioInterfaceSymbol));
    if (!get) {
        ADD_FAILURE() << path << " has no " << Bap::GetAudioInterfaceSymbol;
        return;
    }
    record_ = get();
}

Plugin::~Plugin() {
    // Kept loaded: libraries that register thread-local or atexit state dislike unloading,
    // and the editor unloads only at exit too.
}

void* Plugin::Symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

// The holder is empty when the library did not load and also when the plug-in declines the file;
// tests compare it with null to check such a refusal.
Bbase::Owned<Bap::AudioFile> Plugin::Open(const std::wstring& pathOrName) const {
    if (!record_) return nullptr;
    return Bbase::Owned<Bap::AudioFile>(record_->open(pathOrName.c_str()));
}

Bbase::Owned<Bap::AudioFile> Plugin::Writer() const {
    if (!record_) return nullptr;
    return Bbase::Owned<Bap::AudioFile>(record_->open(record_->entries[0].name));
}

int RunTool(const std::vector<std::string>& args, std::string* output) {
    int status = -1;
    std::string text = testsupport::ToolOutput(args, &status);
    if (output) *output = std::move(text);
    return status;
}

// Changes the signal handling and file size limit of the whole process and ends it, so it belongs
// in a child process. The limit must lie below the encoded size, or nothing fails and the exit
// code is 1: four seconds at 128 kbps make about 64,000 bytes, well over a limit of 20,000.
void WriteUntilTheDiskIsFull(const std::string& plugin, const std::wstring& path, long limit,
                             const std::function<Bap::Format*(Bap::FormatList&)>& choose,
                             int wantClosed) {
    // By default this signal kills a process that writes past its limit. Ignored, the write
    // returns an error instead, which the plug-in can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit size{rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &size);
    const auto samples = Signal(44100 * 4, 2, 44100);
    Plugin library(plugin);
    auto writer = library.Writer();
    Bbase::Owned<Bap::FormatList> list(writer->NewFormatList());
    Bbase::Owned<Bap::Format> format(list ? choose(*list) : nullptr);
    if (!format || writer->Create(path.c_str(), format.get()) != 0) std::exit(2);
    int code = 0;
    for (int at = 0; at < 44100 * 4 && code == 0; at += 4410)
        code = writer->Write(samples.data() + at * 2, 4410);
    // Closing comes after a failed write too, and its result counts by itself, since buffered data
    // may meet the limit only now. The check for a leftover file has to follow it.
    const int closed = writer->CloseWrite();
    const bool gone = !std::filesystem::exists(path);
    const bool failed = code == 4 || closed == 4 || closed == 6;
    std::exit(failed && gone && (wantClosed < 0 || closed == wantClosed) ? 0 : 1);
}

// Channel c carries 220 * (c + 1) Hz, so channel 0 has 220 Hz and channel 5 has 1320 Hz, which
// lets tests tell swapped channels apart. The fixed seed repeats the same noise for the same
// arguments; noise is drawn sample by sample across channels, so another channel count changes it.
std::vector<float> Signal(int64_t frames, int channels, int rate) {
    std::vector<float> samples(size_t(frames) * size_t(channels));
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const double f = 220.0 * (c + 1);
            samples[size_t(i) * size_t(channels) + size_t(c)] =
                float(0.8 * std::sin(2 * M_PI * f * double(i) / rate)) + noise(random);
        }
    return samples;
}

std::vector<int32_t> ToIntegers(const std::vector<float>& samples, int bits) {
    // For 16 bits this is 32768: 0.5 becomes 16384, -1.0 becomes -32768, and 1.0 is clamped to
    // 32767. Doubles matter at 32 bits, where a float could not hold 2147483647 and the clamp
    // would let an overflowing value through to the cast.
    const double full = std::ldexp(1.0, bits - 1);
    std::vector<int32_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        double v = std::round(samples[i] * full);
        v = std::min(std::max(v, -full), full - 1);
        out[i] = int32_t(v);
    }
    return out;
}

void WriteWave(const fs::path& path, const std::vector<int32_t>& samples, int channels, int rate,
               int bits) {
    const int bytes = bits / 8;
    std::vector<unsigned char> data;
    data.reserve(samples.size() * size_t(bytes));
    for (int32_t s : samples) {
        // Eight-bit Wave samples are unsigned with silence at 128, so -128, 0 and 127 become 0,
        // 128 and 255.
        if (bits == 8) {
            data.push_back(static_cast<unsigned char>(s + 128));
            continue;
        }
        for (int b = 0; b < bytes; ++b)
            data.push_back(static_cast<unsigned char>(s >> (8 * b)));
    }
    auto le = [](std::vector<unsigned char>& out, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    std::vector<unsigned char> file;
    // More than two channels or more than 16 bits call for the extensible header. Its format chunk
    // is the basic 16 bytes, a 2-byte extension size and 22 bytes of extension: 40 in all.
    const bool extensible = channels > 2 || bits > 16;
    const uint32_t fmtSize = extensible ? 40 : 16;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header. With the basic format chunk and 1000 bytes
    // of samples it is 4 + 8 + 16 + 8 + 1000 = 1036, in a file of 1044 bytes.
    le(file, uint32_t(4 + 8 + fmtSize + 8 + data.size()), 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(file, fmtSize, 4);
    le(file, extensible ? 0xFFFE : 1, 2);
    le(file, uint32_t(channels), 2);
    le(file, uint32_t(rate), 4);
    le(file, uint32_t(rate * channels * bytes), 4);
    le(file, uint32_t(channels * bytes), 2);
    le(file, uint32_t(bits), 2);
    if (extensible) {
        // Size of what follows in the chunk: 2 bytes of valid bits, 4 of speaker mask and 16 of
        // subtype.
        le(file, 22, 2);
        le(file, uint32_t(bits), 2);
        le(file, 0, 4); // no speaker positions
        // KSDATAFORMAT_SUBTYPE_PCM
        const unsigned char pcm[16] = {1,    0, 0, 0,    0, 0,    0x10, 0,
                                       0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        file.insert(file.end(), pcm, pcm + 16);
    }
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    le(file, uint32_t(data.size()), 4);
    file.insert(file.end(), data.begin(), data.end());
    WriteBytes(path, file);
}

std::vector<int32_t> ReadRawSamples(const fs::path& path, int bits) {
    const std::vector<unsigned char> bytes = ReadBytes(path);
    const size_t width = size_t(bits) / 8;
    // The division drops an incomplete sample at the end of the file.
    std::vector<int32_t> out(bytes.size() / width);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t v = 0;
        for (size_t b = 0; b < width; ++b)
            v |= uint32_t(bytes[i * width + b]) << (8 * b);
        // Moves the sample's sign bit to the top and shifts back to extend it. The 24-bit bytes FE
        // FF FF give 0x00FFFFFE, then 0xFFFFFE00, then -2.
        const int shift = 32 - bits;
        out[i] = int32_t(v << shift) >> shift;
    }
    return out;
}

// Starts at the reader's current position. `chunk` and the result of Read count frames, so both
// are multiplied by the channel count. After a negative result the samples read so far are still
// returned.
std::vector<float> ReadAll(Bap::AudioFile& file, int channels, int chunk) {
    std::vector<float> all;
    std::vector<float> buffer(size_t(chunk) * size_t(channels));
    for (;;) {
        const int got = file.Read(buffer.data(), chunk);
        EXPECT_GE(got, 0) << "read failed";
        if (got <= 0) break;
        all.insert(all.end(), buffer.begin(), buffer.begin() + size_t(got) * size_t(channels));
    }
    return all;
}

// A file that cannot be opened gives an empty vector and no test failure.
std::vector<unsigned char> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- TestMetadata ----------------------------------------------------------------------------

namespace {

class TextItem final : public Bap::MetadataText {
public:
    Bap::MetadataKind Kind() const override { return Bap::MetadataKind::Text; }
    const wchar_t* Text() const override { return text_.c_str(); }
    void SetText(const wchar_t* text) override { text_ = text ? text : L""; }
    void SetNarrow(const char* text, int encoding) override {
        text_ = !text                           ? L""
                : encoding == Bap::EncodingUtf8 ? Text::FromUtf8(text)
                                                : Text::FromAnsi(text);
    }
    // The pointer refers to narrow_, so it holds only until the next Narrow call, in whichever
    // encoding, or the item's end.
    const char* Narrow(int encoding) override {
        narrow_ = encoding == Bap::EncodingUtf8 ? Text::ToUtf8(text_) : Text::ToAnsi(text_);
        return narrow_.c_str();
    }

private:
    std::wstring text_;
    std::string narrow_;
};

class CueItem final : public Bap::MetadataCueList {
public:
    Bap::MetadataKind Kind() const override { return Bap::MetadataKind::CueList; }
    const Bap::MetadataCue* Cue(int index) const override {
        if (index < 0 || index >= count) return nullptr;
        return &views_[size_t(index)];
    }
    bool Add(const Bap::MetadataCue& cue) override {
        names_.push_back(cue.name ? cue.name : L"");
        // A missing text stays null and distinct from an empty one, while a missing name becomes
        // empty.
        texts_.push_back(cue.text ? std::make_unique<std::wstring>(cue.text) : nullptr);
        times_.push_back(cue.time);
        Rebuild();
        return true;
    }
    bool AddNarrow(const char* name, const char* text, double time, int encoding) override {
        auto wide = [&](const char* t) {
            return encoding == Bap::EncodingUtf8 ? Text::FromUtf8(t) : Text::FromAnsi(t);
        };
        names_.push_back(name ? wide(name) : L"");
        texts_.push_back(text ? std::make_unique<std::wstring>(wide(text)) : nullptr);
        times_.push_back(time);
        Rebuild();
        return true;
    }
    void SetTime(int index, double seconds) override {
        if (index < 0 || index >= count) return;
        times_[size_t(index)] = seconds;
        Rebuild();
    }

private:
    std::vector<std::wstring> names_;
    std::vector<std::unique_ptr<std::wstring>> texts_;
    std::vector<double> times_;
    std::vector<Bap::MetadataCue> views_;
    // Needed after each change: when names_ grows its strings may move, and a short string keeps
    // its characters inside the object, so old c_str pointers would dangle. For the same reason a
    // cue obtained earlier must not be used after Add or SetTime.
    void Rebuild() {
        views_.clear();
        for (size_t i = 0; i < names_.size(); ++i)
            views_.push_back(
                {times_[i], names_[i].c_str(), texts_[i] ? texts_[i]->c_str() : nullptr});
        count = int(views_.size());
    }
};

class PictureItem final : public Bap::MetadataPictureList {
public:
    Bap::MetadataKind Kind() const override { return Bap::MetadataKind::PictureList; }
    const Bap::MetadataPicture* Picture(int index) const override {
        if (index < 0 || index >= count) return nullptr;
        return &views_[size_t(index)];
    }
    bool Add(const Bap::MetadataPicture& p) override {
        // Copies the picture, so the caller's buffers may go away afterwards. A zero or negative
        // length stores an entry without data, which still counts.
        stored_.push_back(
            {p.mime ? p.mime : L"", p.description ? p.description : L"", p.type,
             std::vector<unsigned char>(p.data, p.data + (p.length > 0 ? p.length : 0))});
        // All views are made anew because growing stored_ can move the strings they point to.
        views_.clear();
        for (const Stored& s : stored_)
            views_.push_back(
                {s.mime.c_str(), s.description.c_str(), s.type, int(s.data.size()), s.data.data()});
        count = int(views_.size());
        return true;
    }

private:
    struct Stored {
        std::wstring mime, description;
        int type;
        std::vector<unsigned char> data;
    };
    std::vector<Stored> stored_;
    std::vector<Bap::MetadataPicture> views_;
};

class PaddingItem final : public Bap::MetadataPadding {
public:
    Bap::MetadataKind Kind() const override { return Bap::MetadataKind::Padding; }
};

class RawItem final : public Bap::MetadataRaw {
public:
    // bytes_ starts zeroed and is not resized later, so the public data pointer stays valid for
    // the item's life.
    explicit RawItem(int n) : bytes_(size_t(n)) {
        size = n;
        data = bytes_.data();
    }
    Bap::MetadataKind Kind() const override { return Bap::MetadataKind::Raw; }

private:
    std::vector<unsigned char> bytes_;
};

} // namespace

TestMetadata::TestMetadata() = default;
TestMetadata::~TestMetadata() = default;

// The new item is not in the container yet; the caller owns it until it is passed to Add.
Bap::MetadataText* TestMetadata::NewText(const wchar_t*) {
    return new TextItem();
}

// The key decides the type of a created item, with text for keys that have no special type. The
// container keeps ownership, and the pointer lasts until Add replaces the item under that key.
Bap::MetadataItem* TestMetadata::Get(const wchar_t* key, int create) {
    auto it = items_.find(key);
    if (it != items_.end()) return it->second.get();
    if (!create) return nullptr;
    const std::wstring k = key;
    Bap::MetadataItem* item;
    if (k == Bap::MetaKey::CueList)
        item = new CueItem();
    else if (k == Bap::MetaKey::PictureList)
        item = new PictureItem();
    else if (k == Bap::MetaKey::Padding)
        item = new PaddingItem();
    else
        item = new TextItem();
    items_[k].reset(item);
    return item;
}

// The cast is unchecked, so the key must not be one that holds cues, pictures, padding or raw
// data.
void TestMetadata::SetText(const wchar_t* key, const wchar_t* text) {
    static_cast<TextItem*>(Get(key, 1))->SetText(text);
}

const wchar_t* TestMetadata::GetText(const wchar_t* key) {
    auto* item = Get(key, 0);
    if (!item || item->Kind() != Bap::MetadataKind::Text) return nullptr;
    return static_cast<TextItem*>(item)->Text();
}

Bap::MetadataRaw* TestMetadata::NewRaw(const wchar_t*, int size) {
    return new RawItem(size);
}

// Takes ownership of the item and destroys one already stored under the key.
bool TestMetadata::Add(const wchar_t* key, Bap::MetadataItem* item) {
    items_[key].reset(item);
    return true;
}

// Creates the list when absent, so a test can read a count of 0 without a null check.
Bap::MetadataCueList& TestMetadata::Cues() {
    return *static_cast<Bap::MetadataCueList*>(Get(Bap::MetaKey::CueList, 1));
}

Bap::MetadataPictureList& TestMetadata::Pictures() {
    return *static_cast<Bap::MetadataPictureList*>(Get(Bap::MetaKey::PictureList, 1));
}

void TestMetadata::SetPadding(int64_t bytes) {
    static_cast<Bap::MetadataPadding*>(Get(Bap::MetaKey::Padding, 1))->value = bytes;
}

// Tests each get a new fixture, but the static map keeps one Plugin per file name. The unique_ptr
// keeps its address fixed as the map grows, so plugin_ stays valid. A failed load is kept as well
// and is reported only once.
PluginFixture::PluginFixture(const std::string& fileName)
    : plugin_([&]() -> const Plugin& {
          static std::map<std::string, std::unique_ptr<Plugin>> loaded;
          auto& plugin = loaded[fileName];
          if (!plugin) plugin = std::make_unique<Plugin>(fileName);
          return *plugin;
      }()) {}

Bbase::Owned<Bap::AudioFile> PluginFixture::OpenReader(const std::string& name,
                                                       Bap::Metadata* metadata) {
    auto file = plugin_.Open((dir / name).wstring());
    if (!file) return nullptr;
    // Init comes before Open so that the plug-in has the container when it reads the file's tags.
    file->Init(metadata, nullptr);
    EXPECT_EQ(file->Open((dir / name).wstring().c_str(), 0), 0);
    return file;
}

// A failed Create returns without closing. After a failed write the writer is still closed, but
// the write's code wins. The last block may be short: 22050 frames in blocks of 5000 end with one
// of 2050.
int PluginFixture::WriteThrough(Bap::AudioFile& writer, const fs::path& path,
                                const Bap::Format* format, const std::vector<float>& samples,
                                int channels, int block) {
    int code = writer.Create(path.wstring().c_str(), format);
    if (code != 0) return code;
    const int frames = int(samples.size() / size_t(channels));
    for (int at = 0; at < frames && code == 0; at += block)
        code = writer.Write(samples.data() + size_t(at) * size_t(channels),
                            std::min(block, frames - at));
    const int closed = writer.CloseWrite();
    return code != 0 ? code : closed;
}

} // namespace PluginTest
