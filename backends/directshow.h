#pragma once
// System: the "DirectShow" entry of the built-in module, the last one asked: it reads the
// sound of any file the streaming decoders take (video containers, AC-3, AAC, Windows Media
// and others) as 32-bit float frames, through the FFmpeg audio reader. Read only.
#include <cstdint>
#include <memory>

#include "audiofile/formatentry.h"
#include "audiofile/formats/raw.h"
#include "audiofile/plugin/bap.h"
#include "audiofile/plugin/losses.h"
#include "backends/ffmpeg_audio.h"

// The delivered samples: float (encoding 6, 32 bits) at the file's rate and channels.
class SystemFormat : public RawFormat {
public:
    static constexpr wchar_t FamilyName[] = L"DirectShow";
    SystemFormat();
    int SetChannels(int count) override; // 1 to 8
    Bap::Format* Clone() const override;
    const wchar_t* Name() const override { return FamilyName; }
    const wchar_t* Extension() const override { return L""; }
};

class System : public ReadOnlyAudioFile, public Bap::LossReport {
public:
    // A new, closed reader, or null when the FFmpeg libraries cannot be loaded.
    static Bap::AudioFile* New();
    // Refused when "DirectShow Decoders" is off or the extension is listed in "System Avoid";
    // otherwise the file must open.
    static bool Probe(const wchar_t* path, const uint8_t* head, int count,
                      const wchar_t* extension);
    static FormatEntry Entry();

    ~System() override;

    const wchar_t* Name() const override { return SystemFormat::FamilyName; }
    // 0, or Berr::NotFound no such file, NoReader the file does not open or has no sound,
    // NoAudio zero length.
    int Open(const wchar_t* path, intptr_t arg) override;
    // Frames delivered (fewer at the end) or -NotOpen, -ReadError.
    int Read(float* buffer, int frames) override;
    // The losses of the reader underneath (stretches that did not decode, an early end).
    int TakeLosses(Bap::ReadLoss* out, int max) override;
    // The current position answers 0 at once; NotOpen, SeekError the seek fails.
    int Seek(int64_t frame) override;
    int CloseRead() override;
    int64_t Length() const override { return length_; }
    Bap::Format* NewFormat() override;

private:
    explicit System(std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader);

    std::unique_ptr<Bap::AudioFile, Bbase::Releaser> reader_;
    bool open_ = false;
    SystemFormat current_;
    int64_t length_ = 0;
    int64_t position_ = 0;
};

// Gives the built-in table's "DirectShow" entry its probe and factory.
bool RegisterDirectShowAudioFormat();
