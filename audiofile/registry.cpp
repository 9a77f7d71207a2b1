/*
 * Chooses the audio format for a name, path or address and makes its file object. One table, built
 * on first use, serves both the public interface record and the lookups. OpenByName sends paths
 * and addresses to OpenByContent, which asks the rows in order until a probe accepts, while other
 * text must equal a row's name. Formats attached later fill in rows that are already there, and
 * must be attached before a lookup can find them.
 */
#include "audiofile/registry.h"

#include <cwctype>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "audiofile/file.h"
#include "audiofile/formats/aiff.h"
#include "audiofile/formats/dialogic.h"
#include "audiofile/formats/matlab.h"
#include "audiofile/formats/mpeg.h"
#include "audiofile/formats/numtext_format.h"
#include "audiofile/formats/raw.h"
#include "audiofile/formats/sds.h"
#include "audiofile/formats/smp.h"
#include "audiofile/formats/sun.h"
#include "audiofile/formats/temp.h"
#include "audiofile/formats/voc.h"
#include "audiofile/formats/wave.h"
#include "audiofile/formats/xac.h"
#include "audiofile/options.h"
#include "audiofile/pages.h"

namespace {

constexpr int kProbeBytes = 256;
// Counts the dot, so the longest extension kept is 49 characters with it.
constexpr size_t kMaxExtension = 50;

// The table, in probe order. Formats whose code lives outside this library (the media
// backends) keep their row with no probe and no factory until they attach them, so that the
// order, the names and the record stay fixed.
std::vector<AudioRegister> MakeTable() {
    // Makes a row that lookups by content skip and that OpenByName answers with null until
    // AttachBuiltInFormat fills it.
    auto row = [](const wchar_t* name, const wchar_t* extensions, int flags) {
        return AudioRegister(name, extensions, flags, nullptr, nullptr);
    };
    std::vector<AudioRegister> table;
    table.reserve(18);
    // Order decides: the first row whose probe accepts wins, and OpenByContentAfter continues from
    // a row's position.
    table.emplace_back(Wave::Entry());
    table.emplace_back(Mpeg::Entry());
    table.emplace_back(Xac::Entry());
    table.emplace_back(Aiff::AppleEntry());
    table.emplace_back(Aiff::AppleCEntry());
    table.emplace_back(Aiff::AmigaEntry());
    table.emplace_back(Sun::Entry());
    table.emplace_back(Voc::Entry());
    table.emplace_back(Raw::Entry());
    table.emplace_back(Sds::Entry());
    table.emplace_back(Smp::Entry());
    table.emplace_back(Vox::Entry());
    table.emplace_back(Mat::Entry());
    table.emplace_back(RawText::Entry());
    table.emplace_back(Tmp::Entry());
    table.push_back(
        row(L"Media Foundation",
            L"m4a, avi, mp2, mp3, mp4, mpg, mpa, ac3, aac, wmv, asf, amr, 3gp, 3ga",
            Bap::CanRead | Bap::CanWrite | Bap::HasText | Bap::Compressed | Bap::AcceptsUrl));
    table.push_back(
        row(L"libav", L"mpg, mpa, mp1, mp2, vob, mob, m2t, amr, swf, flv, webm", Bap::CanRead));
    table.push_back(
        row(L"DirectShow", L"avi, mp2, mpg, mpa, mp4, ac3, aac, wmv, asf", Bap::CanRead));
    return table;
}

// Rows are altered in place but not added or removed after this, so references and positions stay
// valid.
std::vector<AudioRegister>& Table() {
    static std::vector<AudioRegister> table = MakeTable();
    return table;
}

// The record and its entries array, made once.
struct BuiltInRecord {
    std::vector<Bap::InterfaceEntry> entries;
    Bap::Interface record{};
};

int ConfigureCallback(void* parent) {
    return ConfigureAudioLibrary(parent) ? 1 : 0;
}

BuiltInRecord& Record() {
    static BuiltInRecord built = [] {
        BuiltInRecord r;
        for (const AudioRegister& e : RegisterBuiltInFormats())
            r.entries.push_back({e.name, e.flags, e.extensions});
        // The array must be complete before its address is taken, as further growth could move it.
        // Returning r keeps the address good, since moving a vector hands over its buffer.
        r.record.version = Bap::InterfaceVersion;
        r.record.count = int(r.entries.size());
        r.record.entries = r.entries.data();
        r.record.open = OpenByName;
        r.record.configure = ConfigureCallback;
        return r;
    }();
    return built;
}

// The extension of a path with its dot, in lower case: the text from the last '.' when it lies
// after the last folder separator and is shorter than 50 characters; empty otherwise.
std::wstring LowerExtension(std::wstring_view path) {
    // "C:\Music\A.WAV" gives ".wav"; "my.dir/song" gives nothing, because its last dot lies before
    // the separator.
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring_view::npos) return {};
    size_t sep = path.find_last_of(L"\\/");
    if (sep != std::wstring_view::npos && sep > dot) return {};
    std::wstring ext(path.substr(dot));
    if (ext.size() >= kMaxExtension) return {};
    for (wchar_t& c : ext)
        c = wchar_t(std::towlower(wint_t(c)));
    return ext;
}

} // namespace

const std::vector<AudioRegister>& RegisterBuiltInFormats() {
    return Table();
}

// Only the probe and the factory are taken over. Name, flags and extensions stay the table's own,
// so an interface record already handed out remains true. Answers false when no row has the name.
bool AttachBuiltInFormat(const FormatEntry& entry) {
    if (!entry.name) return false;
    for (AudioRegister& e : Table())
        if (std::wstring_view(e.name) == entry.name) {
            e.probe = entry.probe;
            e.create = entry.create;
            return true;
        }
    return false;
}

const Bap::Interface* GetBuiltInAudioInterface() {
    static std::once_flag loaded;
    // The settings are loaded before the record is first handed out, and once however many threads
    // ask.
    std::call_once(loaded, LoadAudioLibrarySettings);
    return &Record().record;
}

Bap::AudioFile* OpenByName(const wchar_t* text) {
    if (!text || !text[0]) return nullptr;
    std::wstring_view t(text);
    if ((t.size() > 1 && t[1] == L':') || t[0] == L'\\' || t[0] == L'/' || t[0] == L'.' ||
        t.find(L"://") != std::wstring_view::npos)
        return OpenByContent(text);
    for (const AudioRegister& e : RegisterBuiltInFormats())
        if (t == e.name) {
            if (!e.create) return nullptr;
            Bap::AudioFile* file = e.create();
            if (!file) throw std::bad_alloc();
            return file;
        }
    return nullptr;
}

namespace {
// OpenByContent over the table rows from `first` on.
Bap::AudioFile* OpenByContentFrom(const wchar_t* path, size_t first) {
    if (!path) return nullptr;
    std::wstring_view p(path);
    size_t scheme = p.find(L"://");
    bool address = scheme != std::wstring_view::npos;
    // The scheme must have 2 to 6 characters: "http" has 4 and passes, a single letter does not.
    if (address && (scheme < 2 || scheme > 6)) return nullptr;

    uint8_t head[kProbeBytes] = {};
    int count = 0;
    // An address is not read here: its probes get a count of 0 and must judge by the text and
    // extension. An empty file also goes on with count 0, whereas a failed open or read ends the
    // search.
    if (!address) {
        File file;
        if (!file.Open(path, File::ModeRead | File::ShareRead)) return nullptr;
        int64_t got = file.Read(head, kProbeBytes);
        if (got < 0) return nullptr;
        count = int(got);
    }
    std::wstring extension = LowerExtension(p);

    const std::vector<AudioRegister>& table = RegisterBuiltInFormats();
    for (size_t i = first; i < table.size(); ++i) {
        const AudioRegister& e = table[i];
        // Both are needed: a row that could recognise the file but not make an object would
        // otherwise end the search for the rows after it.
        if (!e.probe || !e.create) continue;
        if (address && !(e.flags & Bap::AcceptsUrl)) continue;
        if (!e.probe(path, head, count, extension.c_str())) continue;
        // The factory is not given the path, so the caller still has to open the object with it.
        Bap::AudioFile* file = e.create();
        if (!file) throw std::bad_alloc();
        return file;
    }
    return nullptr;
}
} // namespace

Bap::AudioFile* OpenByContent(const wchar_t* path) {
    return OpenByContentFrom(path, 0);
}

Bap::AudioFile* OpenByContentAfter(const wchar_t* path, const wchar_t* entry) {
    if (!entry) return nullptr;
    const std::vector<AudioRegister>& table = RegisterBuiltInFormats();
    // Lets a caller go on after one format has failed: after "libav" the search starts at
    // "DirectShow". After the last row, or for an unknown name, the answer is null.
    for (size_t i = 0; i < table.size(); ++i)
        if (std::wstring_view(table[i].name) == entry) return OpenByContentFrom(path, i + 1);
    return nullptr;
}
