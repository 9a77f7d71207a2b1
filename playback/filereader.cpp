/*
 * Wraps a decoded file as a stream source and builds the sources that audio sections pull from.
 * Readers and resamplers leave StreamSourceMaker as raw pointers, released by whoever takes them.
 */
#include "playback/filereader.h"

#include "platform/base/berr.h"
#include "playback/resampler.h"

FileReader::FileReader(const std::wstring& path, const std::wstring& decoder, double lengthSeconds)
    : file_(path, decoder), length_(lengthSeconds) {
    channels_ = file_.Channels();
    rate_ = file_.Rate();
}

long double FileReader::Position() {
    // With 66150 frames delivered at a rate of 44100 this is 1.5 s.
    return static_cast<long double>(file_.Delivered()) / rate_;
}

int FileReader::Read(float* buffer, int frames) {
    return file_.Read(buffer, frames);
}

bool FileReader::Seek(double seconds) {
    return file_.Seek(seconds);
}

Bfx::Transform* StreamSourceMaker::CreateFileReader(const std::wstring& path,
                                                    const std::wstring& decoder,
                                                    double lengthSeconds) {
    return new FileReader(path, decoder, lengthSeconds);
}

Bfx::Transform* StreamSourceMaker::CreateSpeedResampler(Bfx::Transform* reader, double factor,
                                                        int chunk) {
    // Holds the reader until the resampler has accepted it, so the throw below does not leak it.
    Bfx::StagePtr owned(reader);
    std::unique_ptr<TransformPolyphaseResample> resampler =
        TransformPolyphaseResample::CreateForFactor(factor, chunk);
    if (!resampler || !resampler->SetSource(reader)) throw Berr::Exception(Berr::OutOfMemory);
    owned.release(); // now released through the resampler's chain
    return resampler.release();
}

void InstallAudioSectionSources() noexcept {
    // Static because only its address is handed over, so it must outlive this call.
    static StreamSourceMaker maker;
    SetAudioSourceMaker(&maker);
}
