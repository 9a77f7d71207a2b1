/*
 * Serves reads and writes of an audio file through one decoder or encoder and turns their
 * exceptions into result codes. StartDecoder or StartWriting must succeed before frames can move,
 * and CloseWrite is what completes a written file. The sequential classes carry unused input and
 * output from call to call around a virtual Convert, while the block decoder works out its place
 * from the frame number on each read. CodecFileReader feeds decoders one byte range of a file.
 * Convert's two counts go in as what is available and come back as what was used and made, and the
 * loops here rely on that to advance.
 */
#include "audiofile/audiobase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "audiofile/pages.h"

// ---- AudioBase -----------------------------------------------------------------------------

AudioBase::~AudioBase() {
    // Closing errors cannot be reported from here; the owners are freed either way.
    try {
        if (decoder_) decoder_->Close();
    } catch (...) {
    }
    // An encoder still present is dropped without its Close or FinishWriting; the last samples and
    // the header sizes depend on a CloseWrite before this.
    decoder_.reset();
    encoder_.reset();
    file_.Close();
}

void AudioBase::OpenForReading(const wchar_t* path) {
    CloseRead();
    // CloseRead returns at once when there is no decoder, so a length left by an earlier scan is
    // cleared here.
    length_ = 0;
    file_.Close();
    file_.SetThrowing(false);
    if (!file_.Open(path, File::ModeRead | File::ShareRead)) throw Berr::Exception(Berr::NotFound);
}

int AudioBase::StartWriting(const wchar_t* path, int share,
                            const std::function<std::unique_ptr<AudioEncoder>()>& begin) {
    return Berr::Guard([&] {
        file_.Close();
        // Failures to create come back as a result and become CreateFailed; once the file exists,
        // throwing is turned on so that a failed write inside `begin` ends the start.
        file_.SetThrowing(false);
        if (!file_.Create(path, File::ModeRead | File::ModeWrite | share))
            throw Berr::Exception(Berr::CreateFailed);
        file_.SetThrowing(true);
        framesWritten_ = 0;
        try {
            std::unique_ptr<AudioEncoder> enc = begin();
            if (!enc) throw Berr::Exception(Berr::BadFormat);
            enc->Open();
            // Stored only after Open succeeded, so Write never meets an encoder that did not
            // start.
            encoder_ = std::move(enc);
        } catch (...) {
            // Nothing of a writer that did not start stays at the path.
            encoder_.reset();
            file_.CloseAndRemoveCreated();
            throw;
        }
        return 0;
    });
}

void AudioBase::StartDecoder(std::unique_ptr<AudioDecoder> decoder) {
    if (!decoder) throw Berr::Exception(Berr::BadFormat);
    try {
        decoder->Open();
    } catch (...) {
        // Releases what a partly done Open acquired. decoder_ is still untouched at this point.
        decoder->Close();
        throw;
    }
    decoder_ = std::move(decoder);
    readAt_ = 0;
    endReported_ = false;
}

int AudioBase::Read(float* buffer, int frames) {
    // Errors are returned negated to keep them apart from frame counts.
    if (!decoder_) return -Berr::NotOpen;
    try {
        const int got = decoder_->Read(buffer, frames);
        if (got > 0) readAt_ += got;
        // A request for no frames says nothing about the end, hence the check on `frames`. With
        // 100,000 frames stated and a length of 90,000, the read that reaches 90,000 reports a
        // loss of 10,000 there.
        if (!endReported_ && frames > 0 && (got == 0 || readAt_ >= length_)) {
            // Data that ends before the stated length is read as far as it goes; the end is
            // said once, when reading reaches it (a few frames of rounding are no loss).
            const int64_t stated = std::max(statedFrames_, length_);
            // (Where the data may have lost bytes anywhere, any shortfall says so.)
            if (stated - readAt_ > (missingAnywhere_ ? 0 : 16)) {
                endReported_ = true;
                AddLoss(Bap::ReadLoss::EarlyEnd, readAt_, stated - readAt_);
                if (missingAnywhere_) AddLoss(Bap::ReadLoss::TimeUnsure, 0, 0);
            }
        }
        return got;
    } catch (const Berr::Exception& e) {
        return -e.Code();
    } catch (...) {
        return -Berr::Unknown;
    }
}

int AudioBase::Seek(int64_t frame) {
    if (!decoder_) return Berr::NotOpen;
    return Berr::Guard([&] {
        decoder_->Seek(frame);
        // Reached only when the decoder's seek did not throw, so a failed seek keeps the old
        // position. endReported_ stays set, so seeking back does not report the end twice.
        readAt_ = std::max<int64_t>(frame, 0);
        return 0;
    });
}

int AudioBase::CloseRead() {
    if (!decoder_) return 0;
    int code = Berr::Guard([&] {
        decoder_->Close();
        return 0;
    });
    // The decoder goes and the state is cleared even when its Close failed; the code still tells
    // the caller.
    decoder_.reset();
    length_ = 0;
    statedFrames_ = 0;
    missingAnywhere_ = false;
    readAt_ = 0;
    endReported_ = false;
    return code;
}

int AudioBase::Write(const float* buffer, int frames) {
    if (!encoder_) return Berr::NotOpen;
    // Counted before encoding, so the frames of a failed call are included; a negative count adds
    // nothing.
    framesWritten_ += std::max(frames, 0);
    return Berr::Guard([&] {
        encoder_->Encode(buffer, frames);
        return 0;
    });
}

int AudioBase::CloseWrite() {
    if (!encoder_) return Berr::NotOpen;
    int code = Berr::Guard([&] {
        // The encoder's last samples have to be in the file before FinishWriting puts sizes and
        // counts into the headers. An exception in either step skips the rest.
        encoder_->Close();
        FinishWriting();
        // An encoder may have closed the file itself (the MPEG encoder does, after its tag).
        if (file_.IsOpen() && !file_.Close()) throw Berr::Exception(Berr::WriteError);
        return 0;
    });
    // Covers the paths where an exception skipped the close above; the first failure remains the
    // result.
    file_.Close();
    encoder_.reset();
    framesWritten_ = 0;
    return code;
}

int AudioBase::Init(Bap::Metadata* metadata, Bap::Host* host) {
    metadata_ = metadata;
    host_ = host;
    // Cleared first, so a second Init without metadata or a cue list does not keep the old
    // pointer.
    cueList_ = nullptr;
    if (metadata) {
        Bap::MetadataItem* item = metadata->Get(Bap::MetaKey::CueList, 0);
        // The kind is checked because the static_cast does not check it.
        if (item && item->Kind() == Bap::MetadataKind::CueList)
            cueList_ = static_cast<Bap::MetadataCueList*>(item);
    }
    return 0;
}

bool AudioBase::Ask(const wchar_t* question) const {
    // Any answer but a stop counts as go on.
    return Bap::AskHost(host_, question) != Bap::AskStop;
}

// ---- BXAudio -------------------------------------------------------------------------------

BXAudio::~BXAudio() {
    // The page lives until it is closed or its object goes; Close clears page_.
    if (page_) page_->Close();
}

// ---- CodecFileReader -----------------------------------------------------------------------

CodecFileReader::CodecFileReader(const wchar_t* path, int64_t start, int64_t length)
    : length_(length), start_(start < 0 ? 0 : start), path_(path ? path : L"") {}

bool CodecFileReader::Open() {
    file_.SetThrowing(false);
    if (!file_.Open(path_.c_str(), File::ModeRead | File::ShareRead))
        throw Berr::Exception(Berr::NotFound);
    // A negative length becomes the rest of the file: 1,000 bytes with a start of 44 give 956, and
    // a start past the end gives 0. A length given by the caller is not compared with the file.
    if (length_ < 0) length_ = std::max<int64_t>(0, file_.Size() - start_);
    if (file_.Seek(start_, File::Begin) != start_) {
        file_.Close();
        throw Berr::Exception(Berr::SeekError);
    }
    position_ = start_;
    file_.SetThrowing(true);
    return true;
}

void CodecFileReader::Close() {
    file_.Close();
}

bool CodecFileReader::Seek(int64_t pos) {
    // An offset equal to the length is allowed; it is the end, where Read returns 0.
    if (pos < 0 || pos > length_) return false;
    if (file_.IsOpen() && file_.Seek(start_ + pos, File::Begin) != start_ + pos) return false;
    position_ = start_ + pos;
    return true;
}

int64_t CodecFileReader::Read(void* buffer, int64_t bytes) {
    // position_ is absolute, so the range end is start_ + length_. With start 44, length 956 and
    // position 990, at most 10 bytes are read.
    int64_t left = start_ + length_ - position_;
    bytes = std::min(bytes, left);
    if (bytes <= 0 || !file_.IsOpen()) return 0;
    int64_t got = file_.Read(buffer, bytes);
    if (got < 0) throw Berr::Exception(Berr::ReadError);
    position_ += got;
    return got;
}

bool CodecFileReader::Rename(const wchar_t* oldPath, const wchar_t* newPath) {
    bool wasOpen = file_.IsOpen();
    // The file is closed for the move and then reopened at the same position, under the new path
    // if it moved and the old one if not. A failed move is thrown only after that, so the reader
    // can go on.
    file_.Close();
    std::string from = PreparePath(oldPath), to = PreparePath(newPath, true);
    bool moved = std::rename(from.c_str(), to.c_str()) == 0;
    if (moved) path_ = newPath;
    if (wasOpen) {
        file_.SetThrowing(false);
        if (!file_.Open(path_.c_str(), File::ModeRead | File::ShareRead) ||
            file_.Seek(position_, File::Begin) != position_)
            throw Berr::Exception(Berr::NotFound);
        file_.SetThrowing(true);
    }
    if (!moved) throw Berr::Exception(Berr::RenameFailed);
    return true;
}

// ---- SequentialDecoder ---------------------------------------------------------------------

SequentialDecoder::SequentialDecoder(CodecReader* reader, int bitsPerSecond, int rate, int channels)
    : AudioDecoder(reader, channels, 0x8000), bitsPerSecond_(bitsPerSecond), rate_(rate) {}

void SequentialDecoder::EnsureBuffers(int bytes) {
    // Buffers only grow. Growing discards buffered input and output, so it must happen before the
    // first read.
    if (bytes <= bufferSize_) return;
    in_.AllocOrThrow(size_t(bytes));
    out_.AllocOrThrow(size_t(bytes));
    bufferSize_ = bytes;
    pending_ = pendingOffset_ = inFill_ = 0;
}

void SequentialDecoder::Seek(int64_t frame) {
    if (frame < 0) frame = 0;
    if (blockFrames_ > 0 && seekAlign_ > 1) {
        // Half a second of blocks before it first, so that decoders whose blocks carry on
        // from earlier ones (GSM's long-term predictor) have settled by the frame.
        const int64_t settle = (int64_t(rate_) / 2 + blockFrames_ - 1) / blockFrames_;
        const int64_t block = std::max<int64_t>(0, frame / blockFrames_ - settle);
        reader_->Seek(block * seekAlign_); // a refusal leaves the reader at its end
        delivered_ = block * blockFrames_;
        pending_ = 0;
        pendingOffset_ = 0;
        inFill_ = 0;
        Restart();
        std::vector<float> scratch(size_t(channels_) * 1024);
        // Decodes and discards the frames up to the target, 4,240 in that example. Read moves
        // delivered_ along, so it ends at the target unless the data or the frame limit ends
        // first.
        for (int64_t skip = frame - delivered_; skip > 0;) {
            const int got = Read(scratch.data(), int(std::min<int64_t>(skip, 1024)));
            if (got <= 0) break;
            skip -= got;
        }
        return;
    }
    // Used when no block size is known. At 128,000 bits per second and 44,100 Hz, frame 441,000 is
    // byte 160,000; an alignment of 1,024 lowers it to 159,744.
    double bytes = rate_ > 0 ? double(frame) * bitsPerSecond_ / rate_ / 8.0 : 0.0;
    int64_t pos = int64_t(std::llround(bytes));
    pos -= pos % seekAlign_;
    reader_->Seek(pos); // a refusal leaves the reader at its end: the next read gives 0
    delivered_ = frame;
    pending_ = 0;
    pendingOffset_ = 0;
    inFill_ = 0;
    Restart();
}

int SequentialDecoder::Read(float* out, int frames) {
    if (frames <= 0) return 0;
    bool last = false;
    // With a limit of 1,000 and 900 delivered, a request for 200 becomes 100, and the converter is
    // told that no more input follows.
    if (limit_ > 0 && delivered_ + frames > limit_) {
        frames = int(std::max<int64_t>(0, limit_ - delivered_));
        last = true;
    }
    if (frames == 0) return 0;
    const int64_t frameBytes = int64_t(channels_) * 4;
    const int64_t want = frames * frameBytes;
    auto* dst = reinterpret_cast<uint8_t*>(out);
    int64_t done = 0;
    // Copies what fits of the decoded bytes; the rest stays in out_ for the next call. Counting in
    // bytes lets a frame split between two conversions join up again.
    auto take = [&] {
        int64_t n = std::min<int64_t>(want - done, pending_);
        std::memcpy(dst + done, out_.Get() + pendingOffset_, size_t(n));
        done += n;
        pending_ -= int(n);
        pendingOffset_ += int(n);
    };
    take();
    bool eof = false;
    while (done < want) {
        if (!eof) {
            int64_t room = bufferSize_ - inFill_;
            int64_t got = room > 0 ? reader_->Read(in_.Get() + inFill_, room) : 0;
            // A short read is taken as the end of the data, so a reader must fill the request
            // unless it is at its end. A full buffer asks for nothing and does not set `eof`.
            if (got < room) eof = true;
            inFill_ += int(got);
        }
        int inBytes = inFill_, outBytes = bufferSize_;
        Convert(in_.Get(), out_.Get(), inBytes, outBytes, last || eof);
        // Keeps a converter's wrong counts from driving the moves and copies below out of the
        // buffers.
        inBytes = std::clamp(inBytes, 0, inFill_);
        outBytes = std::clamp(outBytes, 0, bufferSize_);
        // No output and no input used, or no output from the last of the input: the stream
        // has nothing more to give. Ending here also covers a converter that makes no progress
        // on a full input buffer.
        if (outBytes == 0 && (inBytes == 0 || (inBytes == inFill_ && eof))) {
            std::memmove(in_.Get(), in_.Get() + inBytes, size_t(inFill_ - inBytes));
            inFill_ -= inBytes;
            break;
        }
        // Unused input moves to the front, where the next read appends to it.
        std::memmove(in_.Get(), in_.Get() + inBytes, size_t(inFill_ - inBytes));
        inFill_ -= inBytes;
        // Nothing is overwritten here: the loop goes on only after take() has emptied the earlier
        // output.
        pending_ = outBytes;
        pendingOffset_ = 0;
        take();
    }
    int delivered = int(done / frameBytes);
    // A part frame (a converter producing odd byte counts) is not handed out.
    delivered_ += delivered;
    return delivered;
}

// ---- SequentialEncoder ---------------------------------------------------------------------

SequentialEncoder::SequentialEncoder(CodecWriter* writer, int channels, int bufferBytes)
    : AudioEncoder(writer, channels, bufferBytes) {}

int SequentialEncoder::Encode(const float* in, int frames) {
    const int frameBytes = channels_ * 4;
    // Whole frames only: with 3 channels, 32,768 bytes hold 2,730 frames of 12 bytes, so 32,760
    // are used.
    const int capacity = bufferSize_ / frameBytes * frameBytes;
    if (capacity <= 0) throw Berr::Exception(Berr::CodecFailure);
    const auto* src = reinterpret_cast<const uint8_t*>(in);
    int64_t left = int64_t(std::max(frames, 0)) * frameBytes;
    int stalls = 0;
    // The second condition converts a full buffer even when no new frames are left, so a return
    // always leaves room in it.
    while (left > 0 || held_ >= capacity) {
        int n = int(std::min<int64_t>(left, capacity - held_));
        if (n > 0) {
            std::memcpy(in_.Get() + held_, src, size_t(n));
            held_ += n;
            src += n;
            left -= n;
        }
        // Conversion waits for a full buffer; what is held stays for the next Encode or for Flush.
        if (held_ < capacity) break;
        int inBytes = held_, outBytes = bufferSize_;
        Convert(in_.Get(), out_.Get(), inBytes, outBytes, false);
        inBytes = std::clamp(inBytes, 0, held_);
        outBytes = std::clamp(outBytes, 0, bufferSize_);
        if (inBytes == 0 && outBytes == 0) throw Berr::Exception(Berr::CodecFailure);
        // Output without any input used is allowed, but the 1,001st such round in one call throws,
        // which bounds the loop.
        if (inBytes == 0 && ++stalls > 1000) throw Berr::Exception(Berr::CodecFailure);
        writer_->Write(out_.Get(), outBytes);
        std::memmove(in_.Get(), in_.Get() + inBytes, size_t(held_ - inBytes));
        held_ -= inBytes;
    }
    return frames;
}

void SequentialEncoder::EnsureBuffers(int bytes) {
    // Growing drops the held frames, so this belongs before the first Encode.
    if (bytes <= bufferSize_) return;
    in_.AllocOrThrow(size_t(bytes));
    out_.AllocOrThrow(size_t(bytes));
    bufferSize_ = bytes;
    held_ = 0;
}

void SequentialEncoder::Flush() {
    int offset = 0;
    // Goes on after the held input is used up, as the converter may still have output of its own,
    // and stops when a round neither uses nor makes anything. The round count bounds a converter
    // that never gets there.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        int inBytes = held_ - offset, outBytes = bufferSize_;
        Convert(in_.Get() + offset, out_.Get(), inBytes, outBytes, true);
        inBytes = std::clamp(inBytes, 0, held_ - offset);
        outBytes = std::clamp(outBytes, 0, bufferSize_);
        if (inBytes == 0 && outBytes == 0) break;
        writer_->Write(out_.Get(), outBytes);
        offset += inBytes;
    }
    held_ = 0;
}

// ---- BlockDecoder --------------------------------------------------------------------------

namespace {
int BlockBuffer(int channels, int framesPerBlock, int bytesPerBlock, int bufferBytes) {
    // Room for one whole block in either form, computed in 64 bits: 8,192 stereo frames need
    // 65,536 bytes, more than the default 0x8000.
    int64_t need = std::max<int64_t>(bytesPerBlock, int64_t(framesPerBlock) * channels * 4);
    return int(std::max<int64_t>(bufferBytes, need));
}
} // namespace

// Both block sizes are raised to at least 1, because Read divides by them.
BlockDecoder::BlockDecoder(CodecReader* reader, int channels, int framesPerBlock, int bytesPerBlock,
                           int bufferBytes)
    : AudioDecoder(reader, channels,
                   BlockBuffer(channels, std::max(framesPerBlock, 1), std::max(bytesPerBlock, 1),
                               bufferBytes)),
      framesPerBlock_(std::max(framesPerBlock, 1)), bytesPerBlock_(std::max(bytesPerBlock, 1)) {}

int BlockDecoder::Read(float* out, int frames) {
    if (frames <= 0) return 0;
    const int64_t frameBytes = int64_t(channels_) * 4;
    // With 576 frames a block, frame 1,000 is in block 1 with 424 frames to skip.
    int64_t block = frame_ / framesPerBlock_;
    int64_t skip = frame_ % framesPerBlock_;
    // As many blocks as fit both buffers, and at least one. For 32,768 bytes, 1,024-byte blocks
    // and 576 stereo frames, the input would take 32 and the output 7, so 7 are run.
    int blocksPerPass = std::max(1, std::min(bufferSize_ / bytesPerBlock_,
                                             int(bufferSize_ / (framesPerBlock_ * frameBytes))));
    int64_t pos = block * bytesPerBlock_;
    int delivered = 0;
    while (delivered < frames) {
        // Each pass seeks anew, so bytes the converter left unused are read again.
        if (!reader_->Seek(pos)) break;
        int ask = blocksPerPass * bytesPerBlock_;
        int64_t got = reader_->Read(in_.Get(), ask);
        if (got <= 0) break;
        int inBytes = int(got), outBytes = bufferSize_;
        Convert(in_.Get(), out_.Get(), inBytes, outBytes, got < ask);
        if (inBytes <= 0 && outBytes <= 0) {
            // A part block at the end of the data is the end of the sound, not a failure.
            if (got < ask) break;
            throw Berr::Exception(Berr::CodecFailure);
        }
        pos += inBytes;
        int64_t madeFrames = outBytes / frameBytes;
        int64_t usable = madeFrames - skip;
        if (usable > 0) {
            int64_t n = std::min<int64_t>(usable, frames - delivered);
            std::memcpy(out + int64_t(delivered) * channels_, out_.Get() + skip * frameBytes,
                        size_t(n * frameBytes));
            delivered += int(n);
        }
        // When a pass makes fewer frames than are to be skipped, the remainder carries over to the
        // next.
        skip = std::max<int64_t>(0, skip - madeFrames);
        if (got < ask || inBytes <= 0) break;
    }
    // Only delivered frames count; decoded frames beyond the request are dropped, and the next
    // call decodes their block again.
    frame_ += delivered;
    return delivered;
}
