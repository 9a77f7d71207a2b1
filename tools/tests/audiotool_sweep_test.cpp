// Damage swept over every codec in every container ffmpeg writes it into, and over the
// elementary streams, made at test time from a sound of tones, clicks, noise bursts and
// silences. Each file is damaged at the packets ffprobe lists (the first three, a middle one,
// the last; at a packet's first byte and 100 bytes in; 1, 200 or 2,000 bytes or the whole
// packet; zeroed, deleted or random), one bit flipped in a packet's first bytes or in the
// container's bytes before it (its header and stamp), bytes inserted, a packet duplicated or
// swapped with the next, a bit of the file's header or index flipped, or cut short by 0.2 s or
// 2 s or at every byte of a frame's first 8, and read by audiotool; besides 48 kHz stereo, some
// files are 8 kHz mono, 22.05 kHz, 5.1 or 96 kHz (their first two channels are compared). What
// must hold in every case: the sound after the damage lies at its time (the best lag against the
// undamaged file is 0) or audiotool says that its time is not sure; sound missing from the
// length is said; every stretch said lost is silent; info states the frames decode delivers;
// and the undamaged file reads as ffmpeg decodes it, without a word.
//
// Plain samples (WAV, AIFF, AU) and MPEG audio frames found back to back hold nothing that shows
// where bytes were deleted: every later sample moves, and what a reader can find is only that
// the data is shorter than its header (or info frame) states, which a cut end shows too. Such a
// reader says the early end and that the time of the sound after 0 s is not sure, which the
// invariant takes as it takes any time said to be not sure.
//
// A run takes a seeded sample of the cases (CLIPMERE_SWEEP_SEED chooses another sample,
// CLIPMERE_SWEEP_CASES its size); CLIPMERE_SWEEP=all runs every case (the CTest test
// "tools_damage_sweep", label "sweep") and prints the failures by file and by damage; a case
// of damage that nothing in the file shows (Unknowable) is counted and printed, not failed;
// CLIPMERE_SWEEP_AUDIOTOOL reads the files with another build's audiotool; CLIPMERE_SWEEP_ONLY
// (a regular expression) runs every case whose name it finds, such as "^opus[.]mkv: .* second"
// or "[.]ts:" for one container.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/support.h"
#include "tools/tests/audiotool_run.h"

namespace {

namespace fs = std::filesystem;
using namespace audiotooltest;

constexpr int kRate = 48000;
constexpr int kSeconds = 6;

// Left: a tone, noise bursts and a click every 0.37 s; right: another tone and other bursts;
// both silent for a quarter second every 1.9 s. Codecs switch blocks at the clicks and bursts,
// code the channels apart, and meet silence; a lag of any size shows in the correlation.
const char* const kSignal =
    "aevalsrc=gt(mod(t\\,1.9)\\,0.25)*(0.3*sin(2*PI*310*t)+0.5*(2*random(0)-1)*"
    "gt(sin(2*PI*1.3*t)\\,0.5)+if(lt(mod(t\\,0.37)\\,0.003)\\,0.9\\,0))|"
    "gt(mod(t\\,1.9)\\,0.25)*(0.2*sin(2*PI*470*t)+0.4*(2*random(1)-1)*"
    "gt(sin(2*PI*0.9*t)\\,0.3)):s=48000:d=6";

struct Subject {
    std::string name; // file name: codec.container (codec-layout.container beside 48 kHz stereo)
    std::vector<std::string> codec;
    std::vector<std::string> reference = {}; // options of ffmpeg's decode, before the input
    int rate = kRate;
    int channels = 2;
};

// The signal at another rate or channel count: every channel has its own tone, noise bursts,
// clicks and silences (48 kHz stereo is kSignal itself).
std::string Signal(int rate, int channels) {
    if (rate == kRate && channels == 2) return kSignal;
    static const char* const tones[] = {"310", "470", "230", "620", "170", "390"};
    std::string s = "aevalsrc=";
    for (int c = 0; c < channels; ++c) {
        const std::string shift = std::to_string(0.13 * c);
        if (c > 0) s += "|";
        s += "gt(mod(t+" + shift + "\\,1.9)\\,0.25)*(0.3*sin(2*PI*" + tones[c % 6] +
             "*t)+0.5*(2*random(" + std::to_string(c) + ")-1)*gt(sin(2*PI*" +
             std::to_string(0.9 + 0.2 * c) + "*t)\\,0.4)+if(lt(mod(t+" + shift +
             "\\,0.37)\\,0.003)\\,0.9\\,0))";
    }
    return s + ":s=" + std::to_string(rate) + ":d=" + std::to_string(kSeconds);
}

std::vector<Subject> Subjects() {
    const std::vector<std::pair<const char*, std::vector<std::string>>> codecs = {
        {"aac", {"-c:a", "aac"}},          {"ac3", {"-c:a", "ac3"}},
        {"eac3", {"-c:a", "eac3"}},        {"opus", {"-c:a", "libopus"}},
        {"mp3", {"-c:a", "libmp3lame"}},   {"mp2", {"-c:a", "mp2"}},
        {"vorbis", {"-c:a", "libvorbis"}}, {"flac", {"-c:a", "flac"}},
        {"alac", {"-c:a", "alac"}},        {"pcm", {"-c:a", "pcm_s16le"}},
        {"pcm-be", {"-c:a", "pcm_s16be"}}, {"wma", {"-c:a", "wmav2"}},
    };
    std::vector<Subject> subjects;
    for (const auto& [codec, args] : codecs)
        for (const char* container :
             {"mp4", "m4a", "mov", "mkv", "webm", "avi", "ts", "ogg", "asf"})
            subjects.push_back({std::string(codec) + "." + container, args});
    // Elementary streams and the usual files of one codec. (MPEG audio is read here with every
    // frame whole, as ffmpeg gives it when it leaves the trimming of the encoder's delay out.)
    const std::vector<std::string> whole = {"-flags2", "+skip_manual"};
    subjects.push_back({"aac.aac", {"-c:a", "aac"}});
    subjects.push_back({"ac3.ac3", {"-c:a", "ac3"}});
    subjects.push_back({"eac3.eac3", {"-c:a", "eac3"}});
    subjects.push_back({"mp2.mp2", {"-c:a", "mp2"}});
    subjects.push_back({"mp3.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, whole});
    subjects.push_back({"mp3-vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}, whole});
    subjects.push_back({"opus.opus", {"-c:a", "libopus"}});
    subjects.push_back({"flac.flac", {"-c:a", "flac"}});
    subjects.push_back({"pcm.wav", {"-c:a", "pcm_s16le"}});
    subjects.push_back({"pcm.aiff", {"-c:a", "pcm_s16be"}});
    subjects.push_back({"pcm.au", {"-c:a", "pcm_s16be"}});
    subjects.push_back({"wma.wma", {"-c:a", "wmav2"}});
    // Program streams (MPEG, DVD) and Flash video, whose units and tags stamp their sound.
    subjects.push_back({"mp2.mpg", {"-c:a", "mp2"}});
    subjects.push_back({"ac3.vob", {"-c:a", "ac3"}});
    subjects.push_back({"aac.flv", {"-c:a", "aac"}});
    subjects.push_back({"mp3.flv", {"-c:a", "libmp3lame"}});
    // Other rates and channel counts, in the containers that stamp them.
    struct Layout {
        const char* name;
        int rate, channels;
        std::vector<std::pair<const char*, std::vector<std::string>>> files;
    };
    const std::vector<Layout> layouts = {
        {"8k1",
         8000,
         1,
         {{"aac.m4a", {"-c:a", "aac"}},
          {"opus.ogg", {"-c:a", "libopus"}},
          {"mp3.mkv", {"-c:a", "libmp3lame"}},
          {"pcm.mov", {"-c:a", "pcm_s16le"}},
          {"wma.asf", {"-c:a", "wmav2"}}}},
        {"22k",
         22050,
         2,
         {{"aac.mp4", {"-c:a", "aac"}},
          {"vorbis.ogg", {"-c:a", "libvorbis"}},
          {"mp2.ts", {"-c:a", "mp2"}},
          {"wma.asf", {"-c:a", "wmav2"}},
          {"mp3.avi", {"-c:a", "libmp3lame"}}}},
        {"5.1",
         48000,
         6,
         {{"aac.mkv", {"-c:a", "aac"}},
          {"ac3.ts", {"-c:a", "ac3"}},
          {"eac3.mp4", {"-c:a", "eac3"}},
          {"opus.ogg", {"-c:a", "libopus"}},
          {"flac.mkv", {"-c:a", "flac"}}}},
        {"96k",
         96000,
         2,
         {{"flac.mkv", {"-c:a", "flac"}},
          {"alac.m4a", {"-c:a", "alac"}},
          {"aac.mp4", {"-c:a", "aac"}},
          {"vorbis.webm", {"-c:a", "libvorbis"}},
          {"pcm.avi", {"-c:a", "pcm_s16le"}}}},
    };
    for (const Layout& l : layouts)
        for (const auto& [file, args] : l.files) {
            const std::string name = file;
            const size_t dot = name.find('.');
            subjects.push_back({name.substr(0, dot) + "-" + l.name + name.substr(dot),
                                args,
                                {},
                                l.rate,
                                l.channels});
        }
    return subjects;
}

struct Packet {
    double time = 0;
    int64_t pos = -1;
    int64_t size = 0;
};

// Zero, Delete, Random: `count` bytes at the packet's `offset`; Cut: `cut` seconds off the end;
// Flip: bit `count` of the byte at `offset` (below 0: the container's bytes before the packet,
// its header and stamp); Insert: `count` random bytes put in at `offset`; Duplicate: the packet
// with what follows it up to the next packet written twice; Swap: that span and the next one's
// swapped; CutAt: the file cut `offset` bytes into the packet; Header and Index: bit
// `count` of the byte at `offset` eighths of the way through the bytes before the first packet
// (the file's header) or after the last one (an index).
enum class Kind { Zero, Delete, Random, Cut, Flip, Insert, Duplicate, Swap, CutAt, Header, Index };

bool IsCut(Kind k) {
    return k == Kind::Cut || k == Kind::CutAt;
}

struct Case {
    size_t subject = 0;
    Kind kind = Kind::Zero;
    int packet = 0;    // 0, 1, 2, 3 (the middle one), 4 (the last)
    int offset = 0;    // bytes into the packet
    int64_t count = 0; // bytes; -1: the whole packet
    double cut = 0;    // seconds cut off the end
    std::string Name(const std::vector<Subject>& subjects) const {
        std::ostringstream s;
        s << subjects[subject].name << ": ";
        if (kind == Kind::Cut) {
            s << "cut by " << cut << " s";
            return s.str();
        }
        static const char* const kinds[] = {"zeroed", "deleted", "random"};
        static const char* const packets[] = {"first", "second", "third", "middle", "last"};
        switch (kind) {
        case Kind::Flip:
            s << "bit " << count << " flipped at the " << packets[packet] << " packet "
              << (offset < 0 ? "" : "+") << offset;
            return s.str();
        case Kind::Insert:
            s << count << " bytes inserted at the " << packets[packet] << " packet +" << offset;
            return s.str();
        case Kind::Duplicate:
            s << "the " << packets[packet] << " packet duplicated";
            return s.str();
        case Kind::Swap:
            s << "the " << packets[packet] << " packet swapped with the next";
            return s.str();
        case Kind::CutAt:
            s << "cut at the " << packets[packet] << " packet +" << offset;
            return s.str();
        case Kind::Header:
        case Kind::Index:
            s << "bit " << count << " flipped " << offset << "/8 into the "
              << (kind == Kind::Header ? "header" : "index");
            return s.str();
        default:
            break;
        }
        s << (count < 0 ? std::string("whole packet") : std::to_string(count) + " bytes") << " "
          << kinds[int(kind)] << " at the " << packets[packet] << " packet +" << offset;
        return s.str();
    }
};

std::vector<Case> AllCases(size_t subjects) {
    std::vector<Case> cases;
    for (size_t s = 0; s < subjects; ++s) {
        for (Kind kind : {Kind::Zero, Kind::Delete, Kind::Random})
            for (int packet = 0; packet < 5; ++packet)
                for (int offset : {0, 100})
                    for (int64_t count : {int64_t(1), int64_t(200), int64_t(2000), int64_t(-1)})
                        cases.push_back({s, kind, packet, offset, count, 0});
        for (double cut : {0.2, 2.0})
            cases.push_back({s, Kind::Cut, 0, 0, 0, cut});
        for (int packet = 0; packet < 5; ++packet) {
            // Header bits and stamps: the container's bytes before the packet, the codec's first.
            for (int offset : {-6, -4, -3, -2, -1, 0, 1, 2})
                cases.push_back({s, Kind::Flip, packet, offset, (offset + 8) % 8, 0});
            for (int offset : {0, 100})
                for (int64_t count : {int64_t(1), int64_t(7), int64_t(200)})
                    cases.push_back({s, Kind::Insert, packet, offset, count, 0});
            cases.push_back({s, Kind::Duplicate, packet, 0, 0, 0});
            if (packet < 4) cases.push_back({s, Kind::Swap, packet, 0, 0, 0});
        }
        // A cut at every byte of a frame's first 8.
        for (int packet : {3, 4})
            for (int offset = 1; offset <= 8; ++offset)
                cases.push_back({s, Kind::CutAt, packet, offset, 0, 0});
        for (Kind kind : {Kind::Header, Kind::Index})
            for (int eighth = 0; eighth < 8; ++eighth)
                cases.push_back({s, kind, 0, eighth, eighth, 0});
    }
    return cases;
}

std::vector<float> ReadFloats(const std::string& path) {
    const std::string bytes = ReadText(path);
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// The sound's packets as ffprobe lists them (with a byte position).
std::vector<Packet> Packets(const std::string& file) {
    const Result r = Exec({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "packet=pts_time,dts_time,pos,size", "-of", "compact=p=0", file});
    std::vector<Packet> packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        Packet p;
        double dts = -1;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) {
            const size_t eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (value == "N/A") continue;
            if (key == "pts_time") p.time = std::stod(value);
            if (key == "dts_time") dts = std::stod(value);
            if (key == "pos") p.pos = std::stoll(value);
            if (key == "size") p.size = std::stoll(value);
        }
        if (p.time == 0 && dts > 0) p.time = dts;
        if (p.pos >= 0 && p.size > 0) packets.push_back(p);
    }
    return packets;
}

// A subject made and read once: its file, packets, ffmpeg's decode and what went wrong with
// reading it whole.
struct Made {
    bool made = false;
    std::string file;
    std::vector<Packet> packets;
    std::vector<float> theirs; // ffmpeg's decode, its first two channels (mono twice)
    std::string validFault;    // "" when the undamaged file reads as ffmpeg decodes it
    int rate = kRate;
    int channels = 2;
};

// Interleaved frames of `channels` channels as stereo: the first two (mono on both sides).
std::vector<float> TwoChannels(const std::vector<float>& v, int channels) {
    if (channels == 2) return v;
    const size_t frames = v.size() / size_t(std::max(channels, 1));
    std::vector<float> out(frames * 2);
    for (size_t f = 0; f < frames; ++f) {
        out[2 * f] = v[f * size_t(channels)];
        out[2 * f + 1] = v[f * size_t(channels) + (channels > 1 ? 1 : 0)];
    }
    return out;
}

// Per block of 240 frames: the energy of both channels.
std::vector<double> Envelope(const std::vector<float>& v, int64_t from, int64_t blocks) {
    std::vector<double> e(size_t(std::max<int64_t>(blocks, 0)), 0.0);
    const int64_t frames = int64_t(v.size() / 2);
    for (int64_t b = 0; b < blocks; ++b)
        for (int64_t i = 0; i < 240; ++i) {
            const int64_t f = from + b * 240 + i;
            if (f < 0 || f >= frames) continue;
            e[size_t(b)] += double(v[size_t(f) * 2]) * v[size_t(f) * 2] +
                            double(v[size_t(f) * 2 + 1]) * v[size_t(f) * 2 + 1];
        }
    return e;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
}

// The lag (frames) at which `ours` from frame `at` best matches `theirs`, over `frames` frames:
// first by the energy envelope within +-0.2 s, then by the samples within +-400 frames of that.
int64_t BestLag(const std::vector<float>& ours, const std::vector<float>& theirs, int64_t at,
                int64_t frames, double* score) {
    const int64_t blocks = frames / 240;
    const std::vector<double> mine = Envelope(ours, at, blocks);
    int64_t coarse = 0;
    double best = -2;
    for (int64_t lag = -40; lag <= 40; ++lag) {
        const double s = Correlation(mine, Envelope(theirs, at + lag * 240, blocks));
        if (s > best + 1e-9) {
            best = s;
            coarse = lag * 240;
        }
    }
    // Around the coarse lag, sample by sample (both channels).
    int64_t fine = coarse;
    best = -2;
    const int64_t ourFrames = int64_t(ours.size() / 2), theirFrames = int64_t(theirs.size() / 2);
    for (int64_t lag = coarse - 400; lag <= coarse + 400; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (int64_t i = 0; i < frames; ++i) {
            const int64_t a = at + i, b = at + i + lag;
            if (a < 0 || b < 0 || a >= ourFrames || b >= theirFrames) continue;
            for (int c = 0; c < 2; ++c) {
                const double x = ours[size_t(a) * 2 + c], y = theirs[size_t(b) * 2 + c];
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
        }
        const double s = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1;
        if (s > best) {
            best = s;
            fine = lag;
        }
    }
    if (score) *score = best;
    return fine;
}

// What audiotool said of a damaged file.
struct Said {
    std::vector<std::pair<double, double>> gaps; // (start, length) in seconds
    double unsureFrom = -1;                      // the earliest time said to be not sure
    double endsAt = -1;                          // an end of the data said
};
Said Parse(const std::string& err) {
    Said said;
    static const std::regex gap(R"(([0-9.]+) s lost at ([0-9.]+) s)");
    static const std::regex unsure(R"(the time of the sound after ([0-9.]+) s is not sure)");
    static const std::regex end(R"(the data ends at ([0-9.]+) s)");
    for (std::sregex_iterator it(err.begin(), err.end(), gap), e; it != e; ++it)
        said.gaps.emplace_back(std::stod((*it)[2]), std::stod((*it)[1]));
    for (std::sregex_iterator it(err.begin(), err.end(), unsure), e; it != e; ++it) {
        const double t = std::stod((*it)[1]);
        if (said.unsureFrom < 0 || t < said.unsureFrom) said.unsureFrom = t;
    }
    std::smatch m;
    if (std::regex_search(err, m, end)) said.endsAt = std::stod(m[1]);
    return said;
}

// The damaged bytes of a case; `from` and `to` get the bytes of the original file it touched.
std::string Damage(const std::string& bytes, const Case& c, const std::vector<Packet>& packets,
                   int64_t& from, int64_t& to) {
    const size_t index = c.packet < 3    ? size_t(c.packet)
                         : c.packet == 3 ? packets.size() / 2
                                         : packets.size() - 1;
    if (c.kind == Kind::Cut) {
        // Inside the packet that holds the time `cut` before the end.
        const double end = packets.back().time;
        size_t p = packets.size() - 1;
        while (p > 0 && packets[p].time > end - c.cut)
            --p;
        from = packets[p].pos + packets[p].size / 2;
        to = int64_t(bytes.size());
        return bytes.substr(0, size_t(from));
    }
    const int64_t size = int64_t(bytes.size());
    const size_t which = std::min(index, packets.size() - 1);
    const Packet& packet = packets[which];
    // A packet's span: its bytes and the container's up to the next packet.
    auto span = [&](size_t k, int64_t& a, int64_t& b) {
        a = packets[k].pos;
        b = k + 1 < packets.size() && packets[k + 1].pos > a ? packets[k + 1].pos
                                                             : a + packets[k].size;
        b = std::min(b, size);
    };
    std::string out = bytes;
    switch (c.kind) {
    case Kind::CutAt:
        from = std::min<int64_t>(packet.pos + c.offset, size);
        to = size;
        return bytes.substr(0, size_t(from));
    case Kind::Flip:
    case Kind::Header:
    case Kind::Index: {
        int64_t at = packet.pos + c.offset;
        if (c.kind != Kind::Flip) {
            // (The header: before the first packet; the index: after the last one's end.)
            const int64_t start =
                c.kind == Kind::Header ? 0 : packets.back().pos + packets.back().size;
            const int64_t end = c.kind == Kind::Header ? packets.front().pos : size;
            at = end > start ? start + (end - start) * c.offset / 8 : -1;
        }
        if (at < 0 || at >= size) {
            from = to = size;
            return out;
        }
        from = at;
        to = at + 1;
        out[size_t(at)] = char(uint8_t(out[size_t(at)]) ^ (1 << (c.count & 7)));
        return out;
    }
    case Kind::Insert: {
        from = std::min<int64_t>(packet.pos + c.offset, size);
        to = std::min<int64_t>(from + 1, size);
        std::mt19937 random(uint32_t(from * 31 + c.count));
        std::string in(size_t(c.count), '\0');
        for (char& b : in)
            b = char(random() & 0xFF);
        return out.insert(size_t(from), in);
    }
    case Kind::Duplicate: {
        span(which, from, to);
        return out.insert(size_t(to), bytes.substr(size_t(from), size_t(to - from)));
    }
    case Kind::Swap: {
        int64_t a = 0, b = 0, b2 = 0;
        span(which, a, b);
        if (which + 1 >= packets.size()) {
            from = to = size;
            return out;
        }
        int64_t a2 = 0;
        span(which + 1, a2, b2);
        if (a2 != b) {
            from = to = size;
            return out;
        }
        from = a;
        to = b2;
        return bytes.substr(0, size_t(a)) + bytes.substr(size_t(b), size_t(b2 - b)) +
               bytes.substr(size_t(a), size_t(b - a)) + bytes.substr(size_t(b2));
    }
    default:
        break;
    }
    from = std::min<int64_t>(packet.pos + c.offset, size);
    const int64_t count = c.count < 0 ? packet.size : c.count;
    to = std::min<int64_t>(from + count, int64_t(bytes.size()));
    if (c.kind == Kind::Delete) return out.erase(size_t(from), size_t(to - from));
    std::mt19937 random(uint32_t(from * 31 + count));
    for (int64_t i = from; i < to; ++i)
        out[size_t(i)] = c.kind == Kind::Zero ? '\0' : char(random() & 0xFF);
    return out;
}

// What went wrong with a damaged file's reading ("" when nothing did), with the class it
// belongs to in `kind`.
std::string Judge(const Made& m, const Case& c, int64_t from, int64_t to, const Result& decode,
                  const Result& info, const std::vector<float>& ours, std::string& kind) {
    const int64_t theirFrames = int64_t(m.theirs.size() / 2), ourFrames = int64_t(ours.size() / 2);
    const int rate = m.rate;
    if (decode.status != 0) {
        // Refused, or read as far as it goes with the time said: nothing is misplaced.
        kind = "refused";
        if (decode.err.find("cannot open") != std::string::npos ||
            decode.err.find(" past ") != std::string::npos)
            return "";
        return "failed without a time: " + decode.err;
    }
    const Said said = Parse(decode.err);
    kind = "read";
    std::string fault;
    // info states what decode delivers.
    const size_t at = info.out.find("frames=");
    if (info.status != 0 || at == std::string::npos)
        fault += "info fails where decode reads (" + info.err + "); ";
    // (Where the data ends before the stated length and says so, info states that length.)
    else if (const int64_t stated = std::stoll(info.out.substr(at + 7));
             stated != ourFrames && !(said.endsAt >= 0 && std::llabs(stated - theirFrames) <= 16))
        fault += "info states " + info.out.substr(at + 7, info.out.find('\n', at) - at - 7) +
                 " frames, decode gives " + std::to_string(ourFrames) + "; ";
    // Sound missing from the length, or more than the file holds, is said.
    const bool endSaid = said.endsAt >= 0, unsure = said.unsureFrom >= 0;
    if (ourFrames + 16 < theirFrames && !endSaid && !unsure && !IsCut(c.kind))
        fault += "ends " + std::to_string(theirFrames - ourFrames) + " frames short, unsaid; ";
    if (IsCut(c.kind) && ourFrames + 16 < theirFrames && !endSaid && !unsure)
        fault += "a cut end unsaid; ";
    // (Silence after a said end, up to the length the file states, is no sound added.)
    bool silentAfterEnd = endSaid && int64_t(said.endsAt * rate) <= theirFrames + 16;
    for (int64_t f = int64_t(said.endsAt * rate) + 16; silentAfterEnd && f < ourFrames; ++f)
        silentAfterEnd = ours[size_t(f) * 2] == 0 && ours[size_t(f) * 2 + 1] == 0;
    if (ourFrames > theirFrames + 16 && !unsure && !silentAfterEnd)
        fault += "longer than the file by " + std::to_string(ourFrames - theirFrames) +
                 " frames, unsaid; ";
    // Every stretch said lost is silent.
    for (const auto& [start, length] : said.gaps) {
        const int64_t a = int64_t((start + 0.001) * rate),
                      b = int64_t((start + length - 0.001) * rate);
        for (int64_t f = std::max<int64_t>(a, 0); f < b && f < ourFrames; ++f)
            if (ours[size_t(f) * 2] != 0 || ours[size_t(f) * 2 + 1] != 0) {
                fault += "a stretch said lost is not silent; ";
                break;
            }
    }
    // The sound after the damage lies at its time: from the first packet whose bytes lie
    // wholly after the damage, once the decoder has settled, half a second.
    double after = -1;
    if (IsCut(c.kind)) {
        after = std::min(ourFrames, theirFrames) / double(rate) - 0.7;
    } else {
        for (const Packet& p : m.packets)
            if (p.pos >= to) {
                after = p.time + 0.15;
                break;
            }
    }
    // (After a stretch said lost that reaches past it: the sound after the silence.)
    for (const auto& [start, length] : said.gaps)
        if (after >= 0 && start <= after + 0.5 && start + length + 0.15 > after)
            after = start + length + 0.15;
    const double window = 0.5;
    const double end = std::min(ourFrames, theirFrames) / double(rate);
    if (after >= 0 && after + window <= end && !(unsure && said.unsureFrom <= after + window)) {
        double score = 0;
        const int64_t lag =
            BestLag(ours, m.theirs, int64_t(after * rate), int64_t(window * rate), &score);
        if (lag != 0 || score < 0.8) {
            fault += "the sound after the damage lies " + std::to_string(-lag) +
                     " frames off its time (score " + std::to_string(score) + "), unsaid; ";
            kind = "misplaced";
        }
    }
    if (!fault.empty() && kind == "read") kind = "said wrong";
    (void)from;
    return fault;
}

// Whether the faults Judge found are only those of a whole stream `n` frames shorter: the end
// short by n frames and the sound after the damage n frames early, both unsaid, nothing else.
bool OnlyAShorterStream(const std::string& fault) {
    static const std::regex item(
        R"((?:ends ([0-9]+) frames short, unsaid|the sound after the damage lies -([0-9]+) )"
        R"(frames off its time \(score [0-9.]+\), unsaid); )");
    std::string n;
    size_t at = 0;
    for (std::smatch m; at < fault.size(); at += size_t(m.length(0))) {
        if (!std::regex_search(fault.begin() + std::ptrdiff_t(at), fault.end(), m, item,
                               std::regex_constants::match_continuous))
            return false;
        const std::string frames = m[1].matched ? m[1].str() : m[2].str();
        if (!n.empty() && frames != n) return false;
        n = frames;
    }
    return !n.empty();
}

// Whether the faults Judge found are only those of a whole stream `n` frames longer: the file
// longer by n frames and the sound after the damage n frames late, both unsaid.
bool OnlyALongerStream(const std::string& fault) {
    static const std::regex item(
        R"((?:longer than the file by ([0-9]+) frames, unsaid|the sound after the damage lies )"
        R"(([0-9]+) frames off its time \(score [0-9.]+\), unsaid); )");
    std::string n;
    size_t at = 0;
    for (std::smatch m; at < fault.size(); at += size_t(m.length(0))) {
        if (!std::regex_search(fault.begin() + std::ptrdiff_t(at), fault.end(), m, item,
                               std::regex_constants::match_continuous))
            return false;
        const std::string frames = m[1].matched ? m[1].str() : m[2].str();
        if (!n.empty() && frames != n) return false;
        n = frames;
    }
    return !n.empty();
}

// Damage after which nothing in the file shows what was lost or where, read as the file left
// gives it (Judge found `fault`, and nothing else): why; "" for any other case or reading. Such
// a case is counted and printed in every run, not failed. `from` and `to` are the bytes of the
// undamaged file the case took out, `size` that file's size.
std::string Unknowable(const std::string& subject, const std::vector<Packet>& packets,
                       const Case& c, int64_t from, int64_t to, int64_t size,
                       const std::string& fault) {
    const std::string container = subject.substr(subject.find('.') + 1);
    // Streams of frames that state no length and count no frames (MP3 counts them in its info
    // frame), and a transport stream, whose listed packets with a place are its units' starts.
    const bool frames =
        container == "ac3" || container == "eac3" || container == "mp2" || container == "aac";
    if ((frames || container == "ts") && c.kind == Kind::Delete && OnlyAShorterStream(fault)) {
        // Deleted from a unit's first byte to the end of the file: a whole stream a unit (or a
        // few) shorter is left.
        if (to == size && std::any_of(packets.begin(), packets.end(),
                                      [&](const Packet& p) { return p.pos == from; }))
            return "the bytes deleted reach the end from a unit's first byte: a whole stream a "
                   "unit shorter is left";
        // A frame's length deleted from the frame that holds the first byte deleted, where that
        // frame starts there or the next frame is as long: every later frame stays on the
        // grid, a frame early. From a frame's first byte the stream left is whole; from inside
        // it, the frame left (its header, its first bytes and the next frame's last ones) is
        // as long as its header says, like a frame damaged in place, and the next header lies
        // where it belongs.
        const auto holder = std::find_if(packets.begin(), packets.end(), [&](const Packet& p) {
            return p.pos <= from && from < p.pos + p.size;
        });
        if (frames && holder != packets.end() && to - from == holder->size &&
            (from == holder->pos ||
             (holder + 1 != packets.end() && (holder + 1)->size == holder->size)))
            return "a frame's length deleted from frames alike long leaves a whole stream a "
                   "frame shorter";
    }
    // A frame written twice where nothing states the frames' order or count: a valid stream a
    // frame longer, every later frame a frame late.
    if (frames && c.kind == Kind::Duplicate && OnlyALongerStream(fault))
        return "a frame written twice in a stream that states no order or count is a valid "
               "stream a frame longer";
    // (The block's length is a multiple of the 64-sample unit the stamps count in, and at most
    // the 13 units whole files overrun.)
    static const std::regex longer(R"(longer than the file by ([0-9]+) frames, unsaid; )");
    std::smatch m;
    if (subject == "vorbis.avi" && c.packet == 4 && c.kind == Kind::Random && c.offset == 0 &&
        c.count < 0 && std::regex_match(fault, m, longer) && std::stoi(m[1]) % 64 == 0 &&
        std::stoi(m[1]) <= 832)
        return "AVI: Vorbis's last packet overwritten may decode to a block of another size (448 "
               "frames too many); nothing states the last block's size: the stamps count bytes, "
               "and whole files decode from 2 ticks short of the stated length to 13 ticks (832 "
               "frames) past it";
    return "";
}

// Runs `work(i)` for i in [0, count) on `jobs` threads.
template <class Work> void ForEachAtOnce(size_t count, int jobs, Work work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < jobs; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < count;)
                work(i);
        });
    for (std::thread& t : threads)
        t.join();
}

// audiotool, or the one CLIPMERE_SWEEP_AUDIOTOOL names (another build's, to compare).
Result Audiotool(std::vector<std::string> args) {
    const char* other = std::getenv("CLIPMERE_SWEEP_AUDIOTOOL");
    args.insert(args.begin(), other && *other ? other : AUDIOTOOL_PATH);
    return Exec(args);
}

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

// Makes the files `cases` damage, reads every case with audiotool and adds a failure for each
// one read wrong; a case nothing can know (Unknowable), read as the damaged file gives it, is
// only counted and printed.
void RunSweep(const std::vector<Subject>& subjects, const std::vector<Case>& cases, int jobs) {
    const testsupport::TempDir dir("clipmere-sweep");
    // The signal at each rate and channel count the cases need, made once.
    std::map<std::pair<int, int>, std::string> sources;
    for (const Case& c : cases) {
        const Subject& s = subjects[c.subject];
        std::string& source = sources[{s.rate, s.channels}];
        if (!source.empty()) continue;
        source = dir.File("source-" + std::to_string(s.rate) + "-" + std::to_string(s.channels) +
                          ".wav");
        ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        Signal(s.rate, s.channels), "-c:a", "pcm_s16le", source})
                      .status,
                  0);
    }
    // The subjects the cases need, made and read whole.
    std::vector<Made> made(subjects.size());
    std::vector<size_t> needed;
    for (const Case& c : cases)
        if (std::find(needed.begin(), needed.end(), c.subject) == needed.end())
            needed.push_back(c.subject);
    ForEachAtOnce(needed.size(), jobs, [&](size_t n) {
        const size_t i = needed[n];
        const Subject& s = subjects[i];
        Made& m = made[i];
        m.file = dir.File(s.name);
        m.rate = s.rate;
        m.channels = s.channels;
        std::vector<std::string> make = {
            "ffmpeg", "-v", "error", "-nostdin", "-y", "-i", sources.at({s.rate, s.channels})};
        make.insert(make.end(), s.codec.begin(), s.codec.end());
        make.push_back(m.file);
        if (Exec(make).status != 0 || !fs::exists(m.file)) return;
        std::vector<std::string> ref = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
        ref.insert(ref.end(), s.reference.begin(), s.reference.end());
        ref.insert(ref.end(), {"-i", m.file, "-f", "f32le", m.file + ".ref.f32"});
        if (Exec(ref).status != 0) return;
        const std::vector<float> theirs = ReadFloats(m.file + ".ref.f32");
        m.packets = Packets(m.file);
        if (theirs.empty() || m.packets.size() < 8) return;
        m.theirs = TwoChannels(theirs, m.channels);
        m.made = true;
        const Result decode = Audiotool({"decode", m.file, m.file + ".f32"});
        const Result info = Audiotool({"info", m.file});
        const std::vector<float> ours = ReadFloats(m.file + ".f32");
        const size_t width = size_t(m.channels);
        if (decode.status != 0 || !decode.err.empty())
            m.validFault = "decode: " + decode.err;
        else if (ours.size() != theirs.size())
            m.validFault = "decodes " + std::to_string(ours.size() / width) + " frames, ffmpeg " +
                           std::to_string(theirs.size() / width);
        else if (info.out.find("frames=" + std::to_string(ours.size() / width) + "\n") ==
                 std::string::npos)
            m.validFault = "info: " + info.out + info.err;
        else
            for (size_t k = 0; k < ours.size(); ++k)
                if (std::fabs(ours[k] - theirs[k]) > 1e-4) {
                    m.validFault = "sample " + std::to_string(k / width) + " differs";
                    break;
                }
    });
    for (size_t i : needed)
        if (made[i].made && !made[i].validFault.empty())
            ADD_FAILURE() << subjects[i].name << ": the undamaged file: " << made[i].validFault;

    struct Verdict {
        bool ran = false;
        int64_t from = 0, to = 0, size = 0;
        std::string kind, fault, said;
    };
    std::vector<Verdict> verdicts(cases.size());
    ForEachAtOnce(cases.size(), jobs, [&](size_t n) {
        const Case& c = cases[n];
        const Made& m = made[c.subject];
        if (!m.made || !m.validFault.empty()) return;
        const std::string name = "case" + std::to_string(n);
        const std::string damaged = dir.File(name + fs::path(m.file).extension().string());
        Verdict& v = verdicts[n];
        const std::string bytes = ReadText(m.file);
        v.size = int64_t(bytes.size());
        WriteBytes(damaged, Damage(bytes, c, m.packets, v.from, v.to));
        const std::string out = dir.File(name + ".f32");
        const Result decode = Audiotool({"decode", damaged, out});
        const Result info = Audiotool({"info", damaged});
        v.ran = true;
        v.fault = Judge(m, c, v.from, v.to, decode, info, TwoChannels(ReadFloats(out), m.channels),
                        v.kind);
        v.said = decode.err;
        fs::remove(damaged);
        fs::remove(out);
    });

    // The failures, and in a whole run a table of them by file and by damage.
    std::map<std::string, std::pair<int, int>> byFile, byDamage;
    int ran = 0, failed = 0, unknowable = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        if (!verdicts[n].ran) continue;
        ++ran;
        const Verdict& v = verdicts[n];
        static const char* const kinds[] = {"zeroed",         "deleted",    "random",     "cut",
                                            "bit flipped",    "inserted",   "duplicated", "swapped",
                                            "cut in a frame", "header bit", "index bit"};
        auto& f = byFile[subjects[c.subject].name];
        const bool plain = c.kind == Kind::Zero || c.kind == Kind::Delete || c.kind == Kind::Random;
        auto& d = byDamage[std::string(kinds[int(c.kind)]) + (!plain     ? ""
                                                              : c.offset ? " +100"
                                                                         : " +0")];
        ++f.first;
        ++d.first;
        const std::string why = v.fault.empty()
                                    ? ""
                                    : Unknowable(subjects[c.subject].name, made[c.subject].packets,
                                                 c, v.from, v.to, v.size, v.fault);
        if (!why.empty()) {
            ++unknowable;
            std::printf("unknowable (%s): %s: %s\n", why.c_str(), c.Name(subjects).c_str(),
                        v.fault.c_str());
            continue;
        }
        const bool bad = !v.fault.empty();
        failed += bad;
        d.second += bad;
        if (!bad) continue;
        ADD_FAILURE() << c.Name(subjects) << ": " << v.kind << ": " << v.fault << "[" << v.said
                      << "]";
    }
    std::printf("damage sweep: %d cases read, %d failed, %d read as the shorter stream that "
                "damage nothing can know leaves\n",
                ran, failed, unknowable);
    if (failed > 0) {
        for (const auto& [name, counts] : byFile)
            if (counts.second > 0)
                std::printf("  %-16s %4d of %4d failed\n", name.c_str(), counts.second,
                            counts.first);
        for (const auto& [name, counts] : byDamage)
            std::printf("  %-16s %4d of %4d failed\n", name.c_str(), counts.second, counts.first);
    }
    EXPECT_GT(ran, int(cases.size()) / 3) << "most cases made and read";
}

TEST(AudiotoolSweep, DamageAnywhereKeepsTheTimeOrSaysItIsNotSure) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const std::vector<Subject> subjects = Subjects();
    const std::vector<Case> all = AllCases(subjects.size());
    const bool whole =
        std::getenv("CLIPMERE_SWEEP") && std::string(std::getenv("CLIPMERE_SWEEP")) == "all";
    const unsigned seed = unsigned(EnvInt("CLIPMERE_SWEEP_SEED", 20));
    std::vector<Case> cases = all;
    if (const char* only = std::getenv("CLIPMERE_SWEEP_ONLY"); only && *only) {
        const std::regex pattern(only);
        std::vector<Case> chosen;
        for (const Case& c : all)
            if (std::regex_search(c.Name(subjects), pattern)) chosen.push_back(c);
        cases = chosen;
    } else if (!whole) {
        std::mt19937 random(seed);
        std::shuffle(cases.begin(), cases.end(), random);
        cases.resize(std::min<size_t>(cases.size(), size_t(EnvInt("CLIPMERE_SWEEP_CASES", 40))));
    }
    std::printf("damage sweep: %zu of %zu cases (seed %u)\n", cases.size(), all.size(), seed);
    RunSweep(subjects, cases, std::max(1, EnvInt("CLIPMERE_SWEEP_JOBS", 3)));
}

// Damage that moved the sound or lost it without a word: a lost first page of Ogg Vorbis
// (placed 448 frames late, by a stamp Ogg puts a block off at a change of block size); FLAC in
// ASF, whose stamps repeat (refused after a second, then a lost frame moved the rest: its
// header's number places it); ASF's last packet damaged or its end cut (ended short unsaid, or
// info stating the header's length); Vorbis in ASF after a lost packet (moved, unsaid); bytes
// deleted from plain samples and whole
// MPEG audio frames deleted (said as an early end only); a transport stream's first or last
// unit of sound lost (the sound moved to the first stamp found, the end lost unsaid), or a frame
// inside its first unit (a frame too many); ADTS AAC's first or last frame (moved or unsaid);
// the Matroska cases below.
TEST(AudiotoolSweep, DamageOnceMisplacedIsPlacedOrSaid) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const std::vector<Subject> subjects = Subjects();
    auto subject = [&](const std::string& name) {
        for (size_t i = 0; i < subjects.size(); ++i)
            if (subjects[i].name == name) return i;
        ADD_FAILURE() << name;
        return size_t(0);
    };
    const std::vector<Case> cases = {
        {subject("vorbis.ogg"), Kind::Zero, 0, 0, 2000, 0},
        {subject("vorbis.ogg"), Kind::Delete, 1, 100, 200, 0},
        {subject("flac.asf"), Kind::Zero, 3, 100, 200, 0},
        {subject("flac.asf"), Kind::Zero, 1, 0, 1, 0},
        {subject("flac.asf"), Kind::Zero, 3, 0, -1, 0},
        {subject("wma.asf"), Kind::Zero, 4, 100, 1, 0},
        {subject("aac.asf"), Kind::Zero, 4, 0, 200, 0},
        {subject("mp3.asf"), Kind::Delete, 4, 100, -1, 0},
        {subject("pcm.asf"), Kind::Cut, 0, 0, 0, 2.0},
        // Vorbis in ASF after a lost data packet: its first frame after the loss lies only to
        // within a millisecond (the rest came 896 frames early after the first packet, 16 late
        // after a middle one, unsaid).
        {subject("vorbis.asf"), Kind::Zero, 0, 0, 2000, 0},
        {subject("vorbis.asf"), Kind::Delete, 3, 0, 1, 0},
        {subject("vorbis.asf"), Kind::Zero, 3, 100, 200, 0},
        // ... and after its first data packet damaged inside, where reading put the rest half a
        // tick later than the count that gave the length (decode 24 frames longer than info).
        {subject("vorbis.asf"), Kind::Zero, 0, 100, 200, 0},
        {subject("vorbis.asf"), Kind::Random, 1, 100, 2000, 0},
        // ASF's last piece lost while the packets stay whole: the sound ended at that piece's
        // start (FLAC's short last frame, MPEG audio's and PCM's last), or its payloads zeroed
        // (Vorbis: info stated the header's play duration), unsaid.
        {subject("flac.asf"), Kind::Zero, 4, 0, 200, 0},
        {subject("mp2.asf"), Kind::Zero, 4, 100, -1, 0},
        {subject("pcm.asf"), Kind::Zero, 4, 100, 2000, 0},
        {subject("vorbis.asf"), Kind::Zero, 4, 100, 2000, 0},
        {subject("pcm.wav"), Kind::Delete, 3, 100, 200, 0},
        {subject("pcm.aiff"), Kind::Delete, 3, 0, 2000, 0},
        {subject("pcm.au"), Kind::Delete, 1, 0, 1, 0},
        {subject("mp3.mp3"), Kind::Delete, 3, 0, -1, 0},
        {subject("mp3-vbr.mp3"), Kind::Delete, 1, 0, -1, 0},
        {subject("aac.ts"), Kind::Zero, 0, 0, 200, 0},
        // (A frame's length field damaged inside the first unit: the parser cuts it in two
        // packets, and the stamps it counts on from the unit's put a frame too many in.)
        {subject("aac.ts"), Kind::Zero, 0, 100, 1, 0},
        {subject("mp2.ts"), Kind::Delete, 0, 0, 1, 0},
        {subject("aac.ts"), Kind::Zero, 4, 100, 2000, 0},
        {subject("mp2.ts"), Kind::Zero, 4, 0, -1, 0},
        // ADTS AAC's first and last frames with their syncs overwritten (the rest 1,024 frames
        // early, the end lost unsaid).
        {subject("aac.aac"), Kind::Random, 0, 0, 1, 0},
        {subject("aac.aac"), Kind::Random, 4, 0, 1, 0},
        {subject("aac.aac"), Kind::Random, 0, 0, -1, 0},
        // Matroska: a byte deleted from the first block moves the cues away from where the
        // seek head states them (the first cluster's loss was not placed); the last block lost
        // (taken for the rounding of the length); Vorbis after a lost first cluster (placed
        // 144 frames late); a cut end whose stated length is not what decodes.
        {subject("pcm.mkv"), Kind::Delete, 0, 0, 1, 0},
        {subject("opus.webm"), Kind::Delete, 0, 0, 200, 0},
        {subject("aac.mkv"), Kind::Zero, 4, 0, 1, 0},
        {subject("flac.mkv"), Kind::Delete, 4, 100, 2000, 0},
        {subject("vorbis.webm"), Kind::Zero, 0, 0, 1, 0},
        {subject("vorbis.mkv"), Kind::Delete, 3, 0, 200, 0},
        {subject("wma.mkv"), Kind::Cut, 0, 0, 0, 0.2},
        // WMA's last block zeroed inside (with the cues after it): its decoder gave nothing for
        // it, and info stated the track's length (288,816 frames, the frame the decoder holds
        // back counted in) where decode gave 284,672.
        {subject("wma.mkv"), Kind::Zero, 4, 100, 2000, 0},
        {subject("wma.mkv"), Kind::Zero, 4, 100, -1, 0},
        // Opus with a block damaged inside its first cluster: the damaged packet decodes in
        // another mode, whose resampler's delay the decoder hands out at the front of the first
        // frame after the lost cluster (the rest 24 frames late and the file 36 too long,
        // unsaid).
        {subject("opus.mkv"), Kind::Zero, 0, 100, 200, 0},
        {subject("opus.webm"), Kind::Delete, 0, 100, 200, 0},
        // WMA, whose frames hold the sound of two frames before their stamps, with its first
        // packets damaged inside (the rest two frames late) or a first block's track number
        // overwritten, which loses the first cluster (the second played from 0, an early end).
        {subject("wma.asf"), Kind::Zero, 0, 100, 2000, 0},
        {subject("wma.wma"), Kind::Delete, 1, 100, 200, 0},
        {subject("wma.asf"), Kind::Random, 2, 100, -1, 0},
        {subject("wma.mkv"), Kind::Random, 1, 0, 1, 0},
        {subject("wma.mkv"), Kind::Random, 2, 100, 2000, 0},
        // MP4's last Opus packet zeroed: its header then states one 10 ms frame, and the end
        // still lay past the stated length (half a frame lost unsaid).
        {subject("opus.mp4"), Kind::Zero, 4, 0, 1, 0},
        {subject("opus.mp4"), Kind::Zero, 4, 0, -1, 0},
        // MP4's last packet given random bytes: Opus's read as a header of a longer frame (the
        // file 960 frames too long), ALAC's and Vorbis's refused (the end 1,280 and 128 frames
        // short); MPEG layer II's last header deleted (less than a frame's bytes left after
        // the last frame), all unsaid.
        {subject("opus.mp4"), Kind::Random, 4, 0, 1, 0},
        {subject("alac.m4a"), Kind::Random, 4, 0, -1, 0},
        {subject("vorbis.mov"), Kind::Random, 4, 0, -1, 0},
        {subject("mp2.mp2"), Kind::Delete, 4, 0, 200, 0},
        // MP4's Opus and Vorbis with random bytes inside an early or middle packet: it decodes
        // to a frame of another length than the sample table states (an Opus header or a
        // Vorbis mode overwritten), and every later packet came that much late (192-9,624
        // frames), unsaid.
        {subject("opus.mp4"), Kind::Random, 1, 0, 200, 0},
        {subject("vorbis.mov"), Kind::Random, 3, 100, 2000, 0},
        // A transport stream's Opus unit zeroed inside: the packets parsed from it decode
        // longer than the sound they stand for (the rest two frames late, unsaid).
        {subject("opus.ts"), Kind::Zero, 3, 100, -1, 0},
        {subject("opus.ts"), Kind::Random, 3, 100, -1, 0},
        // AVI: the last chunk's data deleted (the demultiplexer read the index after it as
        // sound: Vorbis decoded 551232 frames of 288000, PCM 436 frames too many), or lost
        // (taken for the rounding of the length, the end unsaid); WMA's and FLAC's first chunks
        // lost (the rest 2048-8192 frames early, unsaid).
        {subject("vorbis.avi"), Kind::Delete, 4, 0, -1, 0},
        {subject("pcm.avi"), Kind::Delete, 4, 0, -1, 0},
        {subject("ac3.avi"), Kind::Zero, 4, 0, 200, 0},
        {subject("mp3.avi"), Kind::Delete, 4, 0, -1, 0},
        {subject("wma.avi"), Kind::Zero, 0, 0, 2000, 0},
        {subject("wma.avi"), Kind::Delete, 1, 100, 2000, 0},
        {subject("flac.avi"), Kind::Zero, 0, 0, 2000, 0},
        {subject("flac.avi"), Kind::Delete, 0, 0, 1, 0},
        // AVI: Vorbis's last packet refused by its decoder (a frame short, unsaid); WMA's last
        // chunk zeroed inside, with the index after it (its frame lost, taken for the end of a
        // whole file).
        {subject("vorbis.avi"), Kind::Delete, 4, 0, 1, 0},
        {subject("wma.avi"), Kind::Zero, 4, 100, 2000, 0},
        // AVI: Vorbis cut short (info stated the length of the last byte stamp found, 3.451 s,
        // where decode gave 5.964 s, and said the data ended there).
        {subject("vorbis.avi"), Kind::Cut, 0, 0, 0, 0.2},
        // AVI: Vorbis with 2,000 bytes deleted inside its middle packet, whose stated length is
        // then short by the chunks lost: the seek that measures the end landed in the lost
        // stretch, where the frame after it (a block overlapped with the last one the decoder
        // saw, 448 frames longer than its sound) was counted whole from its own time (decode
        // and info 448 frames past the whole file's length, silence at the end unsaid).
        {subject("vorbis.avi"), Kind::Delete, 3, 100, 2000, 0},
        // AVI: AAC with 200 random bytes in the index after its 7-byte last chunk: the
        // demultiplexer stops at the first entry that went wrong (decode gave 5,120 frames, as
        // ffmpeg does), and info stated what a seek decodes from the entries after it, 294,912.
        // The same packet overwritten whole, the index whole, reads to its end.
        {subject("aac.avi"), Kind::Random, 4, 100, 200, 0},
        {subject("aac.avi"), Kind::Random, 4, 0, -1, 0},
        // Frames alike long whose first bytes were deleted: what is left of a frame before the
        // first whole one (or the first frame, cut short by the next header) was taken for no
        // frame, and the rest came two to three frames early, unsaid.
        {subject("ac3.ac3"), Kind::Delete, 0, 0, 2000, 0},
        {subject("eac3.eac3"), Kind::Delete, 0, 0, 2000, 0},
        {subject("mp2.mp2"), Kind::Delete, 0, 100, 2000, 0},
    };
    RunSweep(subjects, cases, std::max(1, EnvInt("CLIPMERE_SWEEP_JOBS", 3)));
}

// 2,000 bytes zeroed from the first byte of a frame, where whole frames vanish (they moved the
// rest of the sound earlier without a word): in elementary streams and MP4 at the first or
// second frame (after MP3's info frame), in Matroska at the first three packets, whose loss
// takes a whole cluster, and in ASF at the first packet. Also ADTS in the middle, and the
// whole first packet of MP4 and ASF.
TEST(AudiotoolSweep, DamageFromAFramesFirstByteKeepsTheTime) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const std::vector<Subject> subjects = Subjects();
    auto subject = [&](const std::string& name) {
        for (size_t i = 0; i < subjects.size(); ++i)
            if (subjects[i].name == name) return i;
        ADD_FAILURE() << name;
        return size_t(0);
    };
    std::vector<Case> cases;
    for (const char* name :
         {"aac.aac", "ac3.ac3", "eac3.eac3", "mp2.mp2", "mp3.mp3", "mp3-vbr.mp3", "aac.m4a"})
        for (int packet : {0, 1})
            cases.push_back({subject(name), Kind::Zero, packet, 0, 2000, 0});
    // Matroska from its second and third packets, where the first frame was moved up to the
    // frames after the lost cluster (AAC) or the lost stretch counted 360 frames long (Opus).
    for (const char* name : {"opus.mkv", "aac.mkv", "opus.webm"})
        for (int packet : {0, 1, 2})
            cases.push_back({subject(name), Kind::Zero, packet, 0, 2000, 0});
    // ASF's first packet (four of WMA's), where the rest came 171 ms early with an early end
    // said.
    for (const char* name : {"wma.asf", "wma.wma"})
        for (int64_t count : {int64_t(2000), int64_t(-1)})
            cases.push_back({subject(name), Kind::Zero, 0, 0, count, 0});
    cases.push_back({subject("aac.aac"), Kind::Zero, 3, 0, 2000, 0});
    cases.push_back({subject("aac.m4a"), Kind::Zero, 0, 0, -1, 0});
    RunSweep(subjects, cases, std::max(1, EnvInt("CLIPMERE_SWEEP_JOBS", 3)));
}

// A transport stream whose last unit is overwritten from its first byte: the demultiplexer finds
// no sync there and asks to be read again, which once ended decode with "Read error" while info
// stated the length up to it. Both now read on to the end of what is whole, agree, and say it.
TEST(AudiotoolSweep, ATransportStreamAskingToBeReadAgainReadsOnAndAgreesWithInfo) {
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    const testsupport::TempDir dir("clipmere-sweep-again");
    const std::string file = dir.File("aac.ts");
    ASSERT_EQ(Exec({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", kSignal, "-c:a",
                    "aac", file})
                  .status,
              0);
    const std::vector<Packet> packets = Packets(file);
    ASSERT_GE(packets.size(), 8u);
    for (Kind kind : {Kind::Zero, Kind::Random}) {
        const Case c{0, kind, 4, 0, 2000, 0};
        int64_t from = 0, to = 0;
        const std::string damaged = dir.File(kind == Kind::Zero ? "zeroed.ts" : "random.ts");
        WriteBytes(damaged, Damage(ReadText(file), c, packets, from, to));
        const Result decode = Audiotool({"decode", damaged, damaged + ".f32"});
        const Result info = Audiotool({"info", damaged});
        EXPECT_EQ(decode.status, 0) << damaged << ": " << decode.err;
        EXPECT_NE(decode.err.find("the data ends at"), std::string::npos) << decode.err;
        const size_t frames = ReadFloats(damaged + ".f32").size() / 2;
        EXPECT_GT(frames, size_t(kRate * (kSeconds - 1)));
        EXPECT_NE(info.out.find("frames=" + std::to_string(frames) + "\n"), std::string::npos)
            << damaged << ": decode " << frames << " frames, info: " << info.out;
    }
}

} // namespace
