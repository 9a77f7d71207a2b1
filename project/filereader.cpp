/*
 * Serves a section's samples from its audio file at the file's own rate, dividing the frames
 * delivered by that rate to give a position in seconds.
 */
#include "project/filereader.h"

FileReader::FileReader(const std::wstring& path, const std::wstring& decoder, double lengthSeconds)
    : ChainHead(lengthSeconds), file_(path, decoder) {
    channels_ = file_.Channels();
    rate_ = file_.Rate();
}

long double FileReader::Position() {
    return static_cast<long double>(file_.Delivered()) / rate_;
}

int FileReader::Read(float* buffer, int frames) {
    return file_.Read(buffer, frames);
}

bool FileReader::Seek(double seconds) {
    return file_.Seek(seconds);
}
