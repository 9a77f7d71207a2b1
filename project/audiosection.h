#pragma once
// The clip made from an audio file (and, through the speech kind, from synthesised speech).
// It opens its file through the audio file library for the rate, channels, format flags and
// length, routes the file's channels to the eight outputs with a ChannelMap, carries an audio
// effect list, hands playback a sample stream, and keeps the waveform peaks that its scanner
// thread collects and PaintSection draws.
//
// The section builds its sample stream on the stream layer below: a FileReader stage over the
// file, and a speed resampler when the rates differ. The effects library installs the factory
// of the effect list. The scanner reads the file itself through AudioFileReader, at the file's
// own rate and without the speed resampler.
//
// UI thread under GlobalLock for everything except the scanner's body and the readers handed
// out (each used by one thread).
#include "project/channelmap.h"
#include "project/filesection.h"
#include "project/modelonly.h"
#include "project/optionsdialogs.h"
#include "project/undo.h"
#include "streams/transform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Bap {
class AudioFile;
}
namespace Fx {
class EffectsInterface;
}
class AudioSection;

// Interleaved float frames at the source's own rate, read by one thread: what the waveform
// scanner reads (a file here; kinds with samples of their own supply theirs).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    [[nodiscard]] virtual int Rate() const noexcept = 0;
    [[nodiscard]] virtual int Channels() const noexcept = 0;
    // Frames read into `buffer` (channels x frames floats); 0 at the end, negative on failure.
    virtual int Read(float* buffer, int frames) noexcept = 0;
};

// A file opened for reading interleaved float frames, at its own rate. Opens with
// OpenAudioFileWithHint (an empty hint probes); errors of the open propagate, and a format with
// no channels, more than 8 or a rate of 0 is refused with 16. Closes and releases the file on
// destruction. One thread at a time.
class AudioFileReader : public FrameSource {
public:
    AudioFileReader(const std::wstring& path, const std::wstring& decoder);
    ~AudioFileReader() override;
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    [[nodiscard]] int Rate() const noexcept override { return rate_; }
    [[nodiscard]] int Channels() const noexcept override { return channels_; }
    [[nodiscard]] int Flags() const noexcept { return flags_; }
    // The file's length in frames (as the file states it).
    [[nodiscard]] int64_t Frames() const;
    // Frames read into `buffer` (channels x frames floats), or the negated error code. Sound
    // that ends before the length the file states, where the file did not say so (an early
    // end said is read as far as it goes), fails with NoAudio: nothing read is never taken
    // for a complete read.
    int Read(float* buffer, int frames) noexcept override;
    // To trunc(rate x seconds + 0.5); true when the file accepted it.
    bool Seek(double seconds) noexcept;
    // Frames delivered since the last seek.
    [[nodiscard]] int64_t Delivered() const noexcept { return delivered_; }

private:
    Bap::AudioFile* file_ = nullptr;
    int rate_ = 44100;
    int channels_ = 2;
    int flags_ = 0;
    int64_t delivered_ = 0;
    int64_t seekFrame_ = 0; // the frame of the last seek
    bool endSaid_ = false;  // the file said that its data ends early
};

// The audio section's settings dialog as the model uses it; the host makes it
// (UserInterfaceHost::CreateAudioSectionOptions).
class AudioSectionOptionsDialog : public RangeOptionsDialog {
public:
    // The dialog's own copy of the routing, after OK.
    virtual ChannelMap Routing() = 0;
};
// The dialog is filled from the section: File shows the path, Info the text InfoText() gives.

// One entry of the peak cache: the largest and smallest sample of a 10 ms block of a channel.
// (No initial values: a cache of an hour's peaks is made without touching its pages.)
struct PeakEntry {
    float max;
    float min;
};

// Argb colours of the waveform, by channel.
extern const uint32_t WaveformColours[8];

// While one exists on a thread, the audio sections made on that thread probe each distinct
// media file once: what one probe found (rate, channels, format flags, length) serves every
// later section of the same path, decoder hint, file identity, size and modification time.
// Each path is looked at (stat) once in the scope too (it holds a FileStampScope), so a file
// rewritten while the scope lasts is seen by the next scope. A project load keeps one for its
// duration. Failed probes are not kept.
class FileProbeScope {
public:
    FileProbeScope();
    ~FileProbeScope();
    FileProbeScope(const FileProbeScope&) = delete;
    FileProbeScope& operator=(const FileProbeScope&) = delete;

    // Files probed through this scope (for tests and measurements).
    [[nodiscard]] int Probes() const noexcept;

private:
    friend class AudioSection;
    struct Cache;
    FileStampScope stamps_;
    std::unique_ptr<Cache> cache_;
    FileProbeScope* previous_;
};

// A file whose peak scan (or a play) met a read error (a damaged frame, a file cut short on the
// disk, sound that ends before the length its reader states): the section cannot be played or
// fused past that point, and the user is told.
struct SectionReadFailure {
    std::wstring file;
    double seconds = 0; // where reading stopped, in the file's time
    int code = 0;       // the Berr code of the read
};
// The failures the scans met since the last call, oldest first (any thread; the window takes
// them on its own thread and says so).
[[nodiscard]] std::vector<SectionReadFailure> TakeSectionReadFailures();
// Adds a failure met while playing, for the window to say as it says a scan's (any thread).
void NoteSectionReadFailure(SectionReadFailure failure);

class AudioSection : public FileSection {
public:
    class Scanner;

    // No file (for the speech kind): empty list, empty cache, cleared routing.
    AudioSection();
    // Opens the file; To = the media length.
    AudioSection(const std::wstring& fileName, const std::wstring& decoder);
    // From a project element: the file section part, the open (by probing), To limited to the
    // media length (more than 100 ticks beyond marks the load with 2), a From beyond the media
    // moved to 0 (marked with 2), then the Decoder attribute, the routing and the effects.
    explicit AudioSection(pugi::xml_node node);
    ~AudioSection() override;

    // A copy of the section; the file is read again only when its date differs from the one
    // this section read, or when this section names a decoder (the copy probes).
    [[nodiscard]] std::unique_ptr<Section> Clone() const override;
    // After a date change: stops the scanner, reads the file information again with the open
    // checks, drops the peaks when the format or length changed, resets the routing when the
    // channel count changed and keeps the window inside the medium.
    CLIPMERE_MODEL_ONLY bool CheckFileChanged() override;
    // The reader, wrapped in a speed resampler when the output rate differs from rate x Speed;
    // null on any failure (the caller plays silence).
    [[nodiscard]] Bfx::ChainPtr CreateAudioSource(int reserved, int outputRate) override;
    void ShowOptions() override;
    void EditEffects() override;
    void WriteXmlAttributes(XmlOut& out) const override;
    void WriteXmlContent(XmlOut& out) const override;
    [[nodiscard]] CLIPMERE_MODEL_ONLY Fx::EffectsInterface* Effects() noexcept override {
        return effects_.get();
    }

    // A new reader stage of the file at the file's own rate; errors of the open propagate.
    [[nodiscard]] virtual Bfx::ChainPtr CreateReader();
    [[nodiscard]] virtual std::wstring TypeName() const { return L"Audio"; }

    // Section::CopyTo, the routing, the peaks when the scan is complete, clones of the effects.
    void CopyTo(AudioSection& other) const;

    CLIPMERE_MODEL_ONLY void OpenFile();
    CLIPMERE_MODEL_ONLY void ReadFileInfo();
    // Reads the ChannelMap child (up to 64 pairs, clamped) when there is one.
    CLIPMERE_MODEL_ONLY void ReadChannelMap(pugi::xml_node node);
    // Stops the scanner and frees the peaks, so the next paint scans again.
    void DiscardPeaks();
    // Stops and deletes the scan: taken out of the scanning queue, or asked to end and waited
    // for while a scanning thread runs it.
    void StopScanner();
    // Deletes the scan once it has finished (nothing to wait for).
    void ReleaseFinishedScanner();

    [[nodiscard]] bool IsVariableBitrate() const noexcept {
        return (formatFlags_ & Bap::Format::FlagVbr) != 0;
    }
    [[nodiscard]] bool CanDecodeToWave() const;
    [[nodiscard]] int SampleRate() const noexcept { return rate_; }
    [[nodiscard]] int Channels() const noexcept { return channels_; }
    [[nodiscard]] int ChannelMask() const noexcept { return channelMask_; }
    [[nodiscard]] int FormatFlags() const noexcept { return formatFlags_; }
    [[nodiscard]] const std::wstring& Decoder() const noexcept { return decoder_; }
    [[nodiscard]] const ChannelMap& Routing() const noexcept { return *routing_; }
    // Replaces the routing with a copy of `routing`.
    CLIPMERE_MODEL_ONLY void SetRouting(const ChannelMap& routing);
    // Sample rate + " Hz x " + channels, for the settings dialog.
    [[nodiscard]] std::wstring InfoText() const;

    // ---- Peaks ----
    // Frames of one 10 ms block.
    [[nodiscard]] int BlockFrames() const noexcept { return static_cast<int>(rate_ * 0.01); }
    // Entries a cache for the whole medium holds: trunc(seconds / 0.01 + 2) x channels.
    [[nodiscard]] int64_t PeakCapacity() const noexcept;
    [[nodiscard]] int64_t PeakCount() const noexcept { return peakCount_; }
    [[nodiscard]] const PeakEntry* Peaks() const noexcept { return peaks_.get(); }
    // Blocks stored so far (acquire: the entries below it are complete).
    [[nodiscard]] int ScannedBlocks() const noexcept {
        return scannedBlocks_.load(std::memory_order_acquire);
    }
    [[nodiscard]] bool Scanning() const noexcept;
    // Allocates the cache and queues its scan for the shared scanning threads when the cache is
    // empty (the first paint does this); false when the cache cannot be had.
    bool StartScan();
    // Waits for a running scanner to end.
    void WaitForScan();
    // Waits until no scanning thread opens a reader. A deleted section gives up its opening,
    // which still runs on in the file libraries and drops the reader at its end: whoever frees
    // those libraries waits here first.
    static void EndPeakOpenings();
    // The waveform over black at the row's opacity, one column per pixel; starts the scan
    // when there are no peaks yet. PaintSection draws audio sections with it.
    void PaintPeaks(QPainter& canvas);

protected:
    // Fills the peaks from the bare file reader; the scanner's body.
    void ScanPeaks(const Scanner& scanner, FrameSource& reader);
    // Makes the reader the scanner reads: the bare file at its own rate. Called on the
    // scanning thread, also after the section is gone: it holds what it needs.
    using PeakReaderOpener = std::function<std::unique_ptr<FrameSource>()>;
    // The opener of this section's peak reader, taken on the section's thread.
    virtual PeakReaderOpener PeakOpener();
    void ApplyOpenChecks(int channels, int rate) const;
    CLIPMERE_MODEL_ONLY void ResetRouting();

    std::unique_ptr<PeakEntry[]> peaks_;
    int64_t peakCount_ = 0;
    std::unique_ptr<Scanner> scanner_;
    int rate_ = 44100;
    int channels_ = 2;
    std::atomic<int> scannedBlocks_{0};
    int channelMask_ = 3;
    int formatFlags_ = 0;
    std::wstring decoder_;
    std::unique_ptr<Fx::EffectsInterface> effects_;

private:
    struct CloneOf {};
    AudioSection(const AudioSection& from, CloneOf);

    // The routings nearly every section has (none, and a file's default routing for 1 to 8
    // channels) are held once and shared; a section holds a map of its own only for any other
    // (a map is 64 pairs: most of a section's size).
    [[nodiscard]] static const ChannelMap& NoRouting() noexcept;
    const ChannelMap* routing_ = &NoRouting(); // a shared map or ownRouting_
    std::unique_ptr<ChannelMap> ownRouting_;
};

// The routing part of the audio settings dialog's undo step: name, colour, speed and the
// routing; caption type + " Settings".
class UndoAudioSettings : public UndoSectionSettings {
public:
    UndoAudioSettings(std::wstring typeName, AudioSection* section);
    std::unique_ptr<Undo> Apply() override;

private:
    AudioSection* audio_;
    ChannelMap routing_;
};
