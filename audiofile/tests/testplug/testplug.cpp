// A tiny audio file plug-in for the loader's tests. Its one format, "Test Tone" (".tone"), is a
// 16-byte header ("TONE", rate, channels, frame count; little-endian 32-bit) followed by
// interleaved 32-bit floats. Every sample this plug-in reads is replaced by TESTPLUG_MARK, so a
// test can tell which plug-in opened a file. Built several times with different record versions
// and behaviours (see CMakeLists.txt).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "audiofile/plugin/bap.h"
#include "platform/base/text.h"

#ifndef TESTPLUG_VERSION
// The #ifndef guards let a build set its own version and mark; these defaults apply when it does
// not.
#define TESTPLUG_VERSION 3.0f
#endif
#ifndef TESTPLUG_MARK
#define TESTPLUG_MARK 0.25f
#endif

namespace {

// Formats are matched by the address of this array, not by its text: Equals and Create compare
// Name() pointers. A name given out elsewhere in this plug-in must therefore be this same array,
// not a copy.
const wchar_t ToneName[] = L"Test Tone";

// Read and written as one raw block, so member order and sizes are the file layout; four 4-byte
// members leave no padding and give 16 bytes.
struct Header {
    char magic[4];
    uint32_t rate;
    uint32_t channels;
    uint32_t frames;
};

std::FILE* OpenUtf8(const wchar_t* path, const char* mode) {
    return std::fopen(Text::ToUtf8(path).c_str(), mode);
}

class ToneFormat : public Bap::Format {
public:
    int SetChannels(int c) override {
        if (c < 1 || c > 8) return Berr::NotSupported;
        channels = c;
        return 0;
    }
    int SetRate(int r) override {
        if (r < 1) return Berr::NotSupported;
        rate = r;
        return 0;
    }
    int Channels() const override { return channels; }
    int Rate() const override { return rate; }
    // 8000 Hz mono gives 8000 * 1 * 32 = 256000.
    int BitsPerSecond() const override { return rate * channels * 32; }
    bool Equals(const Bap::Format* o) const override {
        return o && o->Name() == Name() && o->Rate() == rate && o->Channels() == channels;
    }
    Bap::Format* Clone() const override { return new (std::nothrow) ToneFormat(*this); }
    const wchar_t* Name() const override { return ToneName; }
    const wchar_t* Description() const override { return L"Tone float 32 bit"; }
    const wchar_t* Extension() const override { return L"tone"; }

    // Public so that ToneFile::Open can set both straight from a file header.
    int rate = 8000;
    int channels = 1;
};

class ToneList : public Bap::OwnedFormatList {
public:
    ToneList() { Add(new (std::nothrow) ToneFormat); }
};

class ToneFile : public Bap::AudioFile {
public:
    // Closes a handle that neither close method has released. It does not rewrite the header; only
    // CloseWrite puts the final frame count into the file.
    ~ToneFile() override {
        if (file_) std::fclose(file_);
    }
    const wchar_t* Name() const override { return ToneName; }
    int Flags() const override { return Bap::CanRead | Bap::CanWrite; }
    // On a bad header the handle stays in file_ until CloseRead or the destructor closes it.
    int Open(const wchar_t* path, intptr_t) override {
        file_ = OpenUtf8(path, "rb");
        if (!file_) return Berr::NotFound;
        if (std::fread(&header_, sizeof header_, 1, file_) != 1 ||
            std::memcmp(header_.magic, "TONE", 4) != 0)
            return Berr::Damaged;
        format_.rate = int(header_.rate);
        format_.channels = int(header_.channels);
        return 0;
    }
    int Read(float* buffer, int frames) override {
        // Negated because results from zero up are frame counts.
        if (!file_) return -Berr::NotOpen;
        // One fread item is a whole frame, so the result counts complete frames: in stereo an item
        // is 8 bytes, and a tail of 5 bytes is not counted.
        size_t got = std::fread(buffer, sizeof(float) * header_.channels, size_t(frames), file_);
        for (size_t i = 0; i < got * header_.channels; ++i)
            buffer[i] = TESTPLUG_MARK;
        return int(got);
    }
    int Seek(int64_t frame) override {
        if (!file_) return Berr::NotOpen;
        // Samples follow the 16-byte header: stereo frame 100 lies at 16 + 100 * 4 * 2 = 816.
        return std::fseek(file_, long(sizeof header_ + frame * 4 * header_.channels), SEEK_SET)
                   ? Berr::SeekError
                   : 0;
    }
    int CloseRead() override {
        if (file_) std::fclose(file_);
        // The null handle keeps the destructor from closing the file again.
        file_ = nullptr;
        return 0;
    }
    int Create(const wchar_t* path, const Bap::Format* format) override {
        if (!format || format->Name() != ToneName) return Berr::BadFormat;
        file_ = OpenUtf8(path, "wb");
        if (!file_) return Berr::CreateFailed;
        // The frame count starts at zero as a placeholder; Write adds to it in memory and
        // CloseWrite stores the sum.
        header_ = {{'T', 'O', 'N', 'E'}, uint32_t(format->Rate()), uint32_t(format->Channels()), 0};
        return std::fwrite(&header_, sizeof header_, 1, file_) == 1 ? 0 : Berr::WriteError;
    }
    int Write(const float* buffer, int frames) override {
        if (!file_) return Berr::NotOpen;
        header_.frames += uint32_t(frames);
        return std::fwrite(buffer, sizeof(float) * header_.channels, size_t(frames), file_) ==
                       size_t(frames)
                   ? 0
                   : Berr::WriteError;
    }
    int CloseWrite() override {
        if (!file_) return Berr::NotOpen;
        // Overwrites the placeholder header, now that the frame count is known.
        std::fseek(file_, 0, SEEK_SET);
        std::fwrite(&header_, sizeof header_, 1, file_);
        std::fclose(file_);
        file_ = nullptr;
        return 0;
    }
    int64_t Length() const override { return header_.frames; }
    Bap::FormatList* NewFormatList() override { return new (std::nothrow) ToneList; }
    Bap::Format* NewFormat() override { return format_.Clone(); }

private:
    std::FILE* file_ = nullptr;
    Header header_{};
    ToneFormat format_;
};

bool IsTone(const wchar_t* path) {
    std::FILE* f = OpenUtf8(path, "rb");
    if (!f) return false;
    char magic[4] = {};
    bool ok = std::fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "TONE", 4) == 0;
    std::fclose(f);
    return ok;
}

// Tells a path from a format name by the leading slash. A path gets an object only if its file
// starts with the magic; a name must equal ToneName in full, and here the text is compared, not
// the address. The object comes back unopened, so the caller still has to call Open or Create.
Bap::AudioFile* OpenTone(const wchar_t* text) noexcept {
    if (!text || !text[0]) return nullptr;
    if (text[0] == L'/') return IsTone(text) ? new (std::nothrow) ToneFile : nullptr;
    if (std::wcscmp(text, ToneName) == 0) return new (std::nothrow) ToneFile;
    return nullptr;
}

const Bap::InterfaceEntry Entries[] = {{ToneName, Bap::CanRead | Bap::CanWrite, L"tone"}};
// Static storage keeps the record and its table valid after _GetAudioInterface has returned their
// address.
const Bap::Interface Record{TESTPLUG_VERSION, 1, Entries, OpenTone, nullptr};

} // namespace

#ifndef TESTPLUG_NO_EXPORT
BAP_EXPORT const Bap::Interface* _GetAudioInterface() {
#ifdef TESTPLUG_NULL
    return nullptr;
#else
    return &Record;
#endif
}
#endif
