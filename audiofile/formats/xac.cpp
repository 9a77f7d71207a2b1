/*
 * Reads and writes the chunked container that xac.h describes. Opening checks the fixed header,
 * then walks the chunks once, handing tag and cue chunks to their readers and noting where the
 * samples lie before a decoder is started on them. Creating a file goes the other way: header,
 * tags and cues are built in one memory block with the sizes of the sample part left at zero, the
 * encoder appends samples, and FinishWriting fills in the sizes. The cue reader divides by the
 * sample rate, so the header must be parsed before the walk.
 */
#include "audiofile/formats/xac.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/text.h"

namespace {

// Families are told apart by their name text. Compared by content: the same literal may sit at
// different addresses in different units of an unoptimised build.
constexpr int kHeaderBytes = 72;
// Detail texts are read whole into memory; longer ones are cut here.
constexpr int64_t kMaxText = 1 << 20;
// The limit counts the closing zero. ReadMarkers gives up on a longer text, and the writer cuts
// names and notes to 99999 bytes so that what it writes can be read back.
constexpr uint32_t kMaxMarkerText = 100000;

struct Detail {
    // Eight characters padded with spaces, plus the terminator. Is and PutName use exactly eight
    // bytes, so a shorter name without its padding would never match.
    char name[9];
    const wchar_t* key;
};
// Used in both directions: reading looks up the key for a subchunk name, and writing goes through
// the table in order, so its order is also the order of the tags in a new file.
const Detail kDetails[13] = {
    {"ALBUM   ", Bap::MetaKey::Album},     {"ARTIST  ", Bap::MetaKey::Author},
    {"COPYRIGH", Bap::MetaKey::Copyright}, {"DESCRIPT", Bap::MetaKey::Description},
    {"DATE    ", Bap::MetaKey::Date},      {"GENRE   ", Bap::MetaKey::Genre},
    {"TITLE   ", Bap::MetaKey::Title},     {"URL     ", Bap::MetaKey::URL},
    {"TOOL    ", Bap::MetaKey::Tool},      {"TRACKNUM", Bap::MetaKey::TrackNumber},
    {"ISRC    ", Bap::MetaKey::ISRC},      {"ALBUMART", Bap::MetaKey::AlbumArtist},
    {"COMPOSER", Bap::MetaKey::Composer},
};

uint64_t Le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
// Appends the low bytes of the value, least significant first, whatever the byte order of the
// machine: Put(v, 44100, 4) adds 44 AC 00 00 in hexadecimal.
void Put(std::vector<uint8_t>& v, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}
void PutName(std::vector<uint8_t>& v, const char* name) {
    v.insert(v.end(), name, name + 8);
}
// Alignment is measured from the start of the vector. That equals alignment in the file because
// the vector begins with the file's first byte.
void Pad8(std::vector<uint8_t>& v) {
    while (v.size() % 8)
        v.push_back(0);
}
bool Is(const uint8_t* p, const char* name) {
    return std::memcmp(p, name, 8) == 0;
}
// Gives the distance to the next chunk, since stored sizes leave the padding out: 17 becomes 24
// and 16 stays 16.
int64_t RoundUp8(int64_t v) {
    return (v + 7) & ~int64_t(7);
}
bool ReadExact(File& f, void* buffer, int64_t n) {
    return f.Read(buffer, n) == n;
}

} // namespace

// ---- Formats -------------------------------------------------------------------------------

XacFormat::XacFormat() {
    encoding = Pcm;
    bits = 16;
    channels = 2;
    rate = 44100;
    showByteOrder = false;
    SetFlags(FlagRawDerived);
}

// Each entry starts from the XacFormat defaults and then gets its own encoding, width and
// channels. Rate 0 goes with the free-rate flag; Create refuses such an entry until a real rate is
// set. An entry that cannot be allocated is left out and the list goes on.
XacFormatList::XacFormatList() {
    auto add = [this](int encoding, int bits, int channels, int flags) {
        auto* f = new (std::nothrow) XacFormat;
        if (!f) return;
        f->encoding = encoding;
        f->bits = bits;
        f->channels = channels;
        f->rate = 0;
        f->SetFlags(flags);
        Add(f);
    };
    for (int bits : {8, 16, 24, 32})
        for (int ch : {2, 1})
            add(RawFormat::Pcm, bits, ch,
                XacFormat::FlagRawDerived | XacFormat::FlagFreeRate |
                    (bits == 16 ? XacFormat::FlagDefault : 0));
    for (int ch : {2, 1})
        add(RawFormat::IeeeFloat, 32, ch, XacFormat::FlagFreeRate);
}

// ---- Reading -------------------------------------------------------------------------------

const FormatEntry& Xac::Entry() {
    static const FormatEntry entry{L"Extended Audio", L"xac",
                                   Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::HasCues,
                                   Probe, NewAudioFile<Xac>};
    return entry;
}

// Checks just the signature, the name of the first chunk and its size of 40. Rate, channels and
// encoding are left to OpenFile, so a file accepted here may still be refused there.
bool Xac::Probe(const wchar_t*, const uint8_t* head, int count, const wchar_t*) {
    return head && count > 96 && std::memcmp(head, "XACFF100", 8) == 0 &&
           Is(head + 16, "FORMAT  ") && Le64(head + 24) == 40;
}

// Returning means the caller may carry on with the repair it has in mind; a refusal leaves through
// the exception. One acceptance covers every later question of the same Open.
void Xac::AskOnce(const wchar_t* question) {
    if (accepted_) return;
    if (!Ask(question)) throw Berr::Exception(Berr::Cancelled);
    accepted_ = true;
}

// Subchunks stay inside the chunk: one whose size runs past its end ends the walk, so no size
// read from the file is ever allocated beyond the chunk.
void Xac::ReadDetails(int64_t pos, int64_t end) {
    uint8_t h[16];
    while (pos < end - 16) {
        if (file_.Seek(pos, File::Begin) != pos || !ReadExact(file_, h, 16)) return;
        const int64_t start = pos + 16;
        const uint64_t size = Le64(h + 8);
        if (size > uint64_t(end - start)) return;
        if (size != 0) {
            for (const auto& d : kDetails) {
                if (!Is(h, d.name)) continue;
                // A text over the limit is read in part, but the step to the next subchunk uses
                // the stored size, so the walk stays aligned.
                std::string text(size_t(std::min<int64_t>(int64_t(size), kMaxText)), '\0');
                if (!ReadExact(file_, text.data(), int64_t(text.size()))) return;
                // Drops the closing zero that the writer counts in the size, along with anything
                // after the first zero.
                text.resize(std::strlen(text.c_str()));
                metadata_->SetText(d.key, Text::FromUtf8(text).c_str());
                break;
            }
        }
        pos = start + RoundUp8(int64_t(size));
    }
}

// Markers already added stay in the list when a later one turns out malformed; the walk simply
// stops there. Needs read_.rate to be set and not zero.
void Xac::ReadMarkers(int64_t pos, int64_t end) {
    uint8_t h[16];
    if (end - pos < 8 || file_.Seek(pos, File::Begin) != pos || !ReadExact(file_, h, 8)) return;
    const uint64_t count = Le64(h);
    pos += 8;
    // Every marker takes at least 24 bytes of the chunk, so the loop ends with the chunk.
    for (uint64_t i = 0; i < count; ++i) {
        if (pos > end - 16) return;
        if (file_.Seek(pos, File::Begin) != pos || !ReadExact(file_, h, 16)) return;
        const int64_t start = pos + 16;
        const uint64_t size = Le64(h + 8);
        // The fixed fields take 16 bytes (position 8, two lengths of 4) and a name has at least
        // its closing zero, hence the minimum of 17.
        if (!Is(h, "MARKER  ") || size < 17 || size > uint64_t(end - start)) return;
        uint8_t b[12];
        if (!ReadExact(file_, b, 12)) return;
        const uint64_t position = Le64(b);
        const uint32_t nameLength = Le32(b + 8);
        // The sum is done in 64 bits so that a large length cannot wrap and slip under the size.
        if (nameLength == 0 || nameLength > kMaxMarkerText || 16 + uint64_t(nameLength) > size)
            return;
        std::string name(nameLength, '\0');
        if (!ReadExact(file_, name.data(), nameLength) || !ReadExact(file_, b, 4)) return;
        const uint32_t noteLength = Le32(b);
        if (noteLength > kMaxMarkerText || 16 + uint64_t(nameLength) + noteLength > size) return;
        std::string note(noteLength, '\0');
        if (noteLength && !ReadExact(file_, note.data(), noteLength)) return;
        // The last byte is overwritten, not appended, because the stored length includes the
        // terminator. A text stored without one loses its last byte.
        name.back() = 0;
        if (!note.empty()) note.back() = 0;
        std::wstring wname = Text::FromUtf8(name.c_str());
        std::wstring wnote = Text::FromUtf8(note.c_str());
        // Positions are stored in frames and cues are kept in seconds: 66150 at 44100 Hz is 1.5.
        // The cue points into the two strings, so they have to live until Add returns.
        Bap::MetadataCue cue{double(position) / read_.rate, wname.c_str(), wnote.c_str()};
        cueList_->Add(cue);
        pos = start + RoundUp8(int64_t(size));
    }
}

void Xac::OpenFile(const wchar_t* path) {
    accepted_ = false;
    const FileCloser closer = OpenToScan(path);

    uint8_t h[kHeaderBytes];
    int64_t got = file_.Read(h, kHeaderBytes);
    if (got < 8 || std::memcmp(h, "XACFF100", 8) != 0) throw Berr::Exception(Berr::NoReader);
    if (got < kHeaderBytes) throw Berr::Exception(Berr::Damaged);
    const int64_t fileSize = file_.Size();
    uint64_t length = Le64(h + 8);
    // The stored length leaves out the first 16 bytes of the file. The subtraction cannot go
    // negative, as at least 72 bytes were read by now.
    if (uint64_t(fileSize - 16) < length) {
        if (!Ask(Bap::Question::InternalSize)) throw Berr::Exception(Berr::Cancelled);
        length = uint64_t(fileSize - 16);
        accepted_ = true;
    }

    const uint64_t formatSize = Le64(h + 24);
    const uint32_t rate = Le32(h + 60);
    const int channels = Le16(h + 68);
    const int bits = Le16(h + 70);
    // Zero values or a wrong chunk size count as damage, while the later tests reject headers that
    // are well formed but outside what is handled here.
    if (formatSize != 40 || rate == 0 || channels == 0) throw Berr::Exception(Berr::Damaged);
    const bool pcm = Is(h + 32, "PCM     ");
    if (!pcm && !Is(h + 32, "FLOAT   ")) throw Berr::Exception(Berr::BadFormat);
    if (rate < 100 || rate > 500000 || channels > 2 || bits < 1 || bits > 64)
        throw Berr::Exception(Berr::BadFormat);
    read_ = XacFormat();
    read_.encoding = pcm ? RawFormat::Pcm : RawFormat::IeeeFloat;
    read_.rate = int(rate);
    read_.channels = channels;
    read_.bits = bits;

    // The chunk walk. Sizes are compared with the bytes left before the bound, never added to
    // a position first, so no size can wrap the walk around.
    const int64_t bound = int64_t(length) + 16;
    int64_t pos = kHeaderBytes, dataStart = 0, dataSize = 0;
    uint64_t frameCount = 0;
    bool sawDetails = false, sawMarkers = false, sawWaveform = false;
    int walkCode = 0;
    while (pos < bound - 16) {
        uint8_t c[16];
        if (file_.Seek(pos, File::Begin) != pos || !ReadExact(file_, c, 16)) break;
        const int64_t start = pos + 16;
        uint64_t size = Le64(c + 8);
        if (size == 0) {
            walkCode = Berr::Damaged;
            break;
        }
        // After consent the chunk is cut to the bytes that remain, which makes it the last one:
        // the next position reaches the bound and the loop ends.
        if (size > uint64_t(bound - start)) {
            AskOnce(Bap::Question::InconsistentData);
            size = uint64_t(bound - start);
        }
        const int64_t end = start + int64_t(size);
        if (Is(c, "DETAILS ")) {
            // The expected order is details, markers, samples. A chunk out of order raises a
            // question but is still read once that is accepted.
            if (sawDetails || sawMarkers || sawWaveform) AskOnce(Bap::Question::BadOrder);
            sawDetails = true;
            if (metadata_) ReadDetails(start, end);
        } else if (Is(c, "MARKERS ")) {
            if (sawMarkers || sawWaveform) AskOnce(Bap::Question::BadOrder);
            sawMarkers = true;
            if (cueList_) ReadMarkers(start, end);
        } else if (Is(c, "WAVEFORM")) {
            if (sawWaveform) AskOnce(Bap::Question::BadOrder);
            sawWaveform = true;
            uint8_t n[8];
            // The chunk's first 8 bytes are the frame count and the rest are samples. A chunk too
            // small for the count yields no data and no frames.
            dataSize = std::max<int64_t>(0, int64_t(size) - 8);
            frameCount =
                size >= 8 && file_.Seek(start, File::Begin) == start && ReadExact(file_, n, 8)
                    ? Le64(n)
                    : 0;
            dataStart = start + 8;
        }
        pos = start + RoundUp8(int64_t(size));
    }
    if (walkCode == 0 && frameCount == 0 && dataSize == 0) walkCode = Berr::NoAudio;
    if (walkCode != 0) {
        // A walk that ended in damage is still usable if samples and a frame count were found
        // before that point; then the user decides. Otherwise the stored code is thrown.
        if (!(bits != 0 && rate != 0 && dataSize != 0 && frameCount != 0))
            throw Berr::Exception(walkCode);
        AskOnce(Bap::Question::InconsistentData);
    }

    // The length never promises frames the sample chunk does not hold.
    const int64_t frameBytes = int64_t(read_.BytesPerSample()) * channels;
    // The smaller value wins: with 16-bit stereo a frame is 4 bytes, so 4002 bytes of data hold
    // 1000 frames even if the count says 1200.
    length_ = int64_t(std::min<uint64_t>(frameCount, uint64_t(dataSize / frameBytes)));
    read_.SetFlags(read_.Flags() & ~RawFormat::FlagFreeRate);
    auto dec = read_.NewDecoder(new CodecFileReader(path, dataStart, dataSize));
    StartDecoder(std::move(dec));
    dataOffset_ = dataStart;
}

// With a file open for reading this is a copy of its format, otherwise the default of 16 bits,
// stereo, 44100 Hz. Null when the default cannot be allocated.
Bap::Format* Xac::NewFormat() {
    if (decoder_) return read_.Clone();
    return new (std::nothrow) XacFormat;
}

// ---- Writing -------------------------------------------------------------------------------

void Xac::WriteHeaderAndChunks() {
    // The fields up to the lambda must add up to 72 bytes, since OpenFile reads rate, channels and
    // bits at fixed offsets 60, 68 and 70. Bits are written as whole bytes times 8.
    const int bytes = write_.BytesPerSample();
    std::vector<uint8_t> v{'X', 'A', 'C', 'F', 'F', '1', '0', '0'};
    Put(v, 0, 8);
    PutName(v, "FORMAT  ");
    Put(v, 40, 8);
    PutName(v, write_.encoding == RawFormat::IeeeFloat ? "FLOAT   " : "PCM     ");
    PutName(v, "NONE    ");
    Put(v, uint64_t(write_.channels * bytes), 4);
    Put(v, 1, 4);
    Put(v, 0, 4);
    Put(v, uint32_t(write_.rate), 4);
    Put(v, uint32_t(int64_t(bytes) * 8 * write_.rate * write_.channels), 4);
    Put(v, uint32_t(write_.channels), 2);
    Put(v, uint32_t(bytes * 8), 2);

    // Takes the offset of an 8-byte size field and stores the number of bytes after it: a field at
    // 80 with the vector grown to 120 gets 32.
    auto patchSize = [&v](size_t sizeField) {
        uint64_t size = v.size() - sizeField - 8;
        for (int i = 0; i < 8; ++i)
            v[sizeField + size_t(i)] = uint8_t(size >> (8 * i));
    };
    if (metadata_) {
        std::vector<std::pair<const char*, std::string>> texts;
        for (const auto& d : kDetails) {
            const wchar_t* t = metadata_->GetText(d.key);
            if (t && *t) texts.emplace_back(d.name, Text::ToUtf8(t));
        }
        if (!texts.empty()) {
            PutName(v, "DETAILS ");
            size_t sizeField = v.size();
            Put(v, 0, 8);
            for (const auto& [name, text] : texts) {
                PutName(v, name);
                Put(v, text.size() + 1, 8);
                v.insert(v.end(), text.begin(), text.end());
                v.push_back(0);
                Pad8(v);
            }
            patchSize(sizeField);
        }
    }
    if (cueList_ && cueList_->count > 0) {
        PutName(v, "MARKERS ");
        size_t sizeField = v.size();
        Put(v, 0, 8);
        Put(v, uint64_t(cueList_->count), 8);
        // A missing cue still produces a marker, at position 0 with an empty name, because the
        // count has already been written.
        for (int i = 0; i < cueList_->count; ++i) {
            const Bap::MetadataCue* cue = cueList_->Cue(i);
            double at = cue ? cue->time * write_.rate + 0.5 : 0.0;
            std::string name = Text::ToUtf8(cue && cue->name ? cue->name : L"");
            std::string note = Text::ToUtf8(cue && cue->text ? cue->text : L"");
            name.resize(std::min<size_t>(name.size(), kMaxMarkerText - 1));
            note.resize(std::min<size_t>(note.size(), kMaxMarkerText - 1));
            uint32_t nameLength = uint32_t(name.size() + 1);
            uint32_t noteLength = note.empty() ? 0 : uint32_t(note.size() + 1);
            PutName(v, "MARKER  ");
            Put(v, uint64_t(nameLength) + noteLength + 16, 8);
            // Negative, huge or not-a-number positions become 0; 9.2e18 lies just under the
            // largest signed 64-bit value, so the conversion stays defined.
            Put(v, at >= 0 && at < 9.2e18 ? uint64_t(int64_t(at)) : 0, 8);
            Put(v, nameLength, 4);
            v.insert(v.end(), name.begin(), name.end());
            v.push_back(0);
            Put(v, noteLength, 4);
            if (noteLength) {
                v.insert(v.end(), note.begin(), note.end());
                v.push_back(0);
            }
            Pad8(v);
        }
        patchSize(sizeField);
    }
    PutName(v, "WAVEFORM");
    Put(v, 0, 8);
    frameCountPos_ = int64_t(v.size());
    Put(v, 0, 8);
    file_.Write(v.data(), int64_t(v.size()));
    dataOffset_ = int64_t(v.size());
}

int Xac::Create(const wchar_t* path, const Bap::Format* format) {
    if (encoder_) return Berr::NotOpen;
    if (!format || !Bap::SameFamily(format->Name(), XacFormat::FamilyName)) return Berr::BadFormat;
    auto* xf = dynamic_cast<const XacFormat*>(format);
    // Only PCM and IEEE float can be described by the header.
    if (!xf || xf->rate <= 0 || xf->bits > 64 || xf->bits < 1 || xf->channels >= 3 ||
        xf->channels < 1 ||
        (xf->encoding != RawFormat::Pcm && xf->encoding != RawFormat::IeeeFloat))
        return Berr::BadFormat;
    // Must be set before StartWriting, whose callback builds both the header and the encoder from
    // it. The header goes out first so that samples land right behind the frame count.
    write_ = *xf;
    return StartWriting(path, File::ShareRead, [&]() -> std::unique_ptr<AudioEncoder> {
        WriteHeaderAndChunks();
        return write_.NewEncoder(new CodecFileWriter(&file_));
    });
}

void Xac::FinishWriting() {
    auto patch64 = [&](int64_t at, uint64_t value) {
        std::vector<uint8_t> b;
        Put(b, value, 8);
        file_.Seek(at, File::Begin);
        file_.Write(b.data(), 8);
    };
    // Expects the file to stand at the end of the samples. This has to be read before any patch,
    // because patch64 moves the position.
    const int64_t end = file_.Seek(0, File::Current);
    static const uint8_t zeros[8] = {};
    const int64_t padded = RoundUp8(end);
    if (padded > end) file_.Write(zeros, padded - end);
    // Mirrors the reading side: samples ending at 1003 are padded to 1008 and the stored length is
    // 992. The sample chunk's own size, patched next, leaves the padding out.
    patch64(8, uint64_t(padded - 16));
    patch64(frameCountPos_ - 8, uint64_t(end - frameCountPos_));
    patch64(frameCountPos_, uint64_t(framesWritten_));
}
