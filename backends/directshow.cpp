// System: the streaming audio reader over the FFmpeg audio reader.
#include "backends/directshow.h"

#include <filesystem>
#include <new>

#include "audiofile/options.h"
#include "audiofile/registry.h"
#include "backends/ffmpeg_audio.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"

// The format NewFormat() hands out while no file is open; Open() replaces it with float at the
// file's rate and channels.
SystemFormat::SystemFormat() {
    encoding = Pcm;
    bits = 16;
    channels = 2;
}

int SystemFormat::SetChannels(int count) {
    if (count < 1 || count > 8) return Berr::NotSupported;
    channels = count;
    return 0;
}

Bap::Format* SystemFormat::Clone() const {
    return new (std::nothrow) SystemFormat(*this);
}

// Also null when memory runs out after the libraries loaded; the smart pointer then releases the
// reader.
Bap::AudioFile* System::New() {
    std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader(libav::File::New());
    if (!reader) return nullptr;
    return new (std::nothrow) System(std::move(reader));
}

System::System(std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader)
    : reader_(std::move(reader)) {}

System::~System() {
    CloseRead();
}

bool System::Probe(const wchar_t* path, const uint8_t* head, int count, const wchar_t* extension) {
    if (!LibrarySettings().directShowDecoders || !path) return false;
    if (libav::LeftToFlacPlugin(path, head, count)) return false;
    // An empty extension must not reach find(), which matches an empty string at 0 and would
    // refuse each file without one.
    if (extension && *extension && SystemAvoidExtensions().find(extension) != std::wstring::npos)
        return false;
    std::unique_ptr<Bap::AudioFile, Bbase::Releaser> scratch(New());
    if (!scratch) return false;
    const bool opened = scratch->Open(path, 0) == 0;
    if (opened) scratch->CloseRead();
    return opened;
}

FormatEntry System::Entry() {
    return {SystemFormat::FamilyName, L"avi, mp2, mpg, mpa, mp4, ac3, aac, wmv, asf", Bap::CanRead,
            &System::Probe, &System::New};
}

bool RegisterDirectShowAudioFormat() {
    return AttachBuiltInFormat(System::Entry());
}

int System::Open(const wchar_t* path, intptr_t) {
    // The FFmpeg reader refuses a second Open while it holds a file, so the earlier one is closed
    // first.
    if (open_) CloseRead();
    if (!path) return Berr::NotFound;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(Text::ToUtf8(path)), error))
        return Berr::NotFound;
    const int opened = reader_->Open(path, 0);
    // These two codes pass through; other failures become NoReader, such as FormatChanges for an
    // Ogg file of chained streams.
    if (opened == Berr::NoAudio) return Berr::NoAudio;
    if (opened == Berr::OutOfMemory) return Berr::OutOfMemory;
    if (opened != 0) return Berr::NoReader;
    Bbase::Owned<Bap::Format> decoded(reader_->NewFormat());
    if (!decoded || decoded->Rate() <= 0 || decoded->Channels() <= 0) {
        // The reader is closed directly here and below: open_ is still false, so CloseRead() would
        // skip it.
        reader_->CloseRead();
        return Berr::BadFormat;
    }
    current_ = SystemFormat();
    current_.encoding = RawFormat::IeeeFloat;
    current_.bits = 32;
    current_.rate = decoded->Rate();
    current_.channels = decoded->Channels();
    current_.SetFlags(current_.Flags() | RawFormat::FlagsCoded);
    length_ = reader_->Length();
    if (length_ <= 0) {
        reader_->CloseRead();
        length_ = 0;
        return Berr::NoAudio;
    }
    position_ = 0;
    open_ = true;
    return 0;
}

int System::Read(float* buffer, int frames) {
    if (!open_) return -Berr::NotOpen;
    const int read = reader_->Read(buffer, frames);
    // Out of memory and damage keep their own codes, negated; another failure, such as a seek
    // error inside the reader, reaches the caller as -ReadError.
    if (read < 0)
        return read == -Berr::OutOfMemory || read == -Berr::Damaged ? read : -Berr::ReadError;
    position_ += read;
    return read;
}

int System::TakeLosses(Bap::ReadLoss* out, int max) {
    // The reader is held as a plain AudioFile, so its loss reporting has to be looked up at run
    // time; a reader without it reports no losses.
    auto* report = dynamic_cast<Bap::LossReport*>(reader_.get());
    return report ? report->TakeLosses(out, max) : 0;
}

int System::Seek(int64_t frame) {
    if (!open_) return Berr::NotOpen;
    // Saves sequential reading a real seek, in which the FFmpeg reader moves the demultiplexer
    // back and decodes the preroll again.
    if (frame == position_) return 0;
    if (reader_->Seek(frame) != 0) return Berr::SeekError;
    position_ = frame;
    return 0;
}

// May be called repeatedly, and the destructor relies on that: the reader is closed only if a file
// is open.
int System::CloseRead() {
    if (open_) reader_->CloseRead();
    open_ = false;
    length_ = 0;
    position_ = 0;
    return 0;
}

Bap::Format* System::NewFormat() {
    return open_ ? current_.Clone() : new (std::nothrow) SystemFormat();
}
