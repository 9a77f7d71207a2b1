#pragma once
// The audio file interface shared by the editor and every audio file plug-in.
//
// Everything declared here crosses a library boundary: the order of the virtual operations,
// the field order of the module record and the numeric values of flags and codes are part of
// the contract. Never reorder a virtual operation or insert one before an existing one.
//
// Objects made inside a module are freed only by that module's code, through their Release
// operation; formats are cloned, never shared. No interface operation lets an exception
// escape: each returns an int code (0 success, Berr::Code values otherwise) or, for reads, a
// frame count or a negated code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/base/berr.h"

// Marks the one symbol a plug-in library exports:
//   BAP_EXPORT const Bap::Interface* _GetAudioInterface() { ... }
#define BAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace Bbase {

// Options page of a format (a window a host embeds in its own dialog). Declared by the
// option pages of the library; here only a pointer crosses.
class Page;

// Thrown by LoadSettings and SaveSettings when the host's stream fails a transfer.
struct ConfigException {
    int code = 0;
};

// A byte stream supplied by the host for SaveSettings / LoadSettings. The host chooses the
// direction when it makes the stream; Transfer writes (saving) or reads (loading) exactly
// `bytes` bytes and returns true only when all of them moved.
class SettingsStream {
public:
    virtual ~SettingsStream() = default;                // slot 0
    virtual void Release() noexcept { delete this; }    // slot 1
    virtual bool Transfer(void* buffer, int bytes) = 0; // slot 2
};

// Transfers `bytes` through the stream and throws ConfigException when it fails.
void TransferOrThrow(SettingsStream* stream, void* buffer, int bytes);

// Root of every object a module hands out.
class PluginObject {
public:
    virtual ~PluginObject(); // slot 0
    // The only way a holder frees the object: the object deletes itself.
    virtual void Release() noexcept { delete this; } // slot 1
    // Display name of the object's format family (for audio files the module entry name).
    virtual const wchar_t* Name() const = 0; // slot 2
    // Capability flags (Bap::FormatFlag).
    virtual int Flags() const { return 0; } // slot 3
    // The options page, created on first call and kept by the object; null when none.
    virtual Page* CreatePage() { return nullptr; } // slot 4
    // Settings blob: a 32-bit version, then that version's record. Both throw
    // ConfigException when a transfer fails; LoadSettings returns false for an unknown
    // version and changes nothing.
    virtual bool SaveSettings(SettingsStream* /*stream*/) { return false; } // slot 5
    virtual bool LoadSettings(SettingsStream* /*stream*/) { return false; } // slot 6
};

// Deleter and owner for anything with a Release operation.
struct Releaser {
    template <class T> void operator()(T* object) const noexcept {
        if (object) object->Release();
    }
};
template <class T> using Owned = std::unique_ptr<T, Releaser>;

} // namespace Bbase

namespace Bap {

class Format;
class FormatList;
class Metadata;
class Host;

// Capability flags of module entries and of audio file objects (Flags).
enum FormatFlag : int {
    HasOptions = 0x1,    // the format has an options page
    CanRead = 0x40,      // the module reads this format
    CanWrite = 0x80,     // the module writes this format
    Headerless = 0x100,  // raw samples; reading needs the format from elsewhere
    HasText = 0x200,     // text metadata is read and written
    HasCues = 0x400,     // cue points are read and written
    Compressed = 0x800,  // lossy or compressed encoding
    AcceptsUrl = 0x8000, // also opens addresses of the form scheme "://" rest
};

// One reader or writer of one audio file.
//
// Calling order: Init (optional, before Open), Open, any number of Read and Seek, CloseRead;
// or Create, any number of Write, CloseWrite; then Release. Samples are interleaved 32-bit
// floats, nominal full scale -1.0 .. +1.0; a frame is one sample per channel.
class AudioFile : public Bbase::PluginObject {
public:
    // Opens an existing file for reading. `arg` is 0 from the editor; only headerless readers
    // take it as the Bap::Format describing their data.
    virtual int Open(const wchar_t* path, intptr_t arg) = 0; // slot 7
    // Frames delivered (0 at the end, never more than asked) or the negated code.
    virtual int Read(float* buffer, int frames) = 0; // slot 8
    virtual int Seek(int64_t frame) = 0;             // slot 9
    // Ends reading and frees decoder resources.
    virtual int CloseRead() = 0;                            // slot 10
    virtual int Reserved11() { return Berr::NotSupported; } // slot 11
    // Creates the file and prepares to write `format`; the file keeps its own clone.
    virtual int Create(const wchar_t* path, const Bap::Format* format) = 0; // slot 12
    virtual int Write(const float* buffer, int frames) = 0;                 // slot 13
    // Flushes, completes headers and closes.
    virtual int CloseWrite() = 0; // slot 14
    // Length in frames of the open file.
    virtual int64_t Length() const = 0; // slot 15
    // The formats this file type can save; the caller releases the list.
    virtual Bap::FormatList* NewFormatList() = 0; // slot 16
    // The current encoding (after Open the file's, before Create the type's default);
    // the caller releases it.
    virtual Bap::Format* NewFormat() = 0;                         // slot 17
    virtual Bap::Metadata* Metadata() const { return metadata_; } // slot 18
    virtual Bap::Host* Host() const { return host_; }             // slot 19
    // Stores both (either may be null).
    virtual int Init(Bap::Metadata* metadata, Bap::Host* host) { // slot 20
        metadata_ = metadata;
        host_ = host;
        return 0;
    }
    virtual int Reserved21() { return Berr::NotSupported; } // slot 21
    virtual int Reserved22() { return Berr::NotSupported; } // slot 22

    // Name of the module that made the object; stamped by the audio manager, null before.
    // The text belongs to the module record and outlives the object.
    const wchar_t* ModuleName() const noexcept { return moduleName_; }
    void SetModuleName(const wchar_t* name) noexcept { moduleName_ = name; }

protected:
    const wchar_t* moduleName_ = nullptr;
    Bap::Host* host_ = nullptr;
    Bap::Metadata* metadata_ = nullptr;
};

// One concrete encoding of a format family.
class Format {
public:
    // Bits of the flags that the editor reads from every family's formats (a family may keep
    // others of its own).
    enum Bit : int {
        FlagDefault = 0x1,     // the default choice within its list
        FlagVbr = 0x2,         // variable bit rate
        FlagFreeRate = 0x4,    // stands for every sample rate
        FlagCodec = 0x8,       // decoded through a codec (always with FlagCompressed)
        FlagRawDerived = 0x10, // a format built on the raw sample description
        FlagCompressed = 0x20, // compressed or coded samples
        FlagsCoded = FlagCodec | FlagCompressed,
    };

    virtual ~Format();                               // slot 0
    virtual void Release() noexcept { delete this; } // slot 1
    // Each setter answers 18 when the value is not allowed.
    virtual int SetChannels(int channels) = 0;                                // slot 2
    virtual int SetRate(int samplesPerSecond) = 0;                            // slot 3
    virtual int SetBitsPerSecond(int /*bits*/) { return Berr::NotSupported; } // slot 4
    virtual int Flags() const { return flags_; }                              // slot 5
    virtual int Channels() const = 0;                                         // slot 6
    virtual int Rate() const = 0;                                             // slot 7
    virtual int BitsPerSecond() const = 0;                                    // slot 8
    // Same family and same encoding parameters.
    virtual bool Equals(const Format* other) const = 0; // slot 9
    // A new copy owned by the caller; null when out of memory.
    virtual Format* Clone() const = 0; // slot 10
    // One constant text object per family (defined once, e.g. a static constexpr array
    // member): families are compared by the address of this text, see SameFamily.
    virtual const wchar_t* Name() const = 0;        // slot 11
    virtual const wchar_t* Description() const = 0; // slot 12
    // File extension without the dot.
    virtual const wchar_t* Extension() const = 0; // slot 13

protected:
    int flags_ = 0; // format-private bits
};

// What a format keeps of each sample, said by the format itself. A format that derives from
// this as well as from Format answers it; the host asks by a cross cast
// (dynamic_cast<const Bap::SampleSize*>), so the slots of Format stay as they are and a
// plug-in built without it still works (its sample size is then taken as unknown).
class SampleSize {
public:
    virtual ~SampleSize() = default;
    // Bits of one sample that the format stores exactly: integer samples of 1 to 32 bits, or
    // IEEE float samples of 32 or 64 bits (`isFloat` set); 0 for lossy, coded or companded
    // samples and where the size is not known.
    virtual int StoredBits(bool* isFloat) const = 0;
};

// Whether two family names name the same family: the same text object, or the same text
// where a build holds separate copies of one name (a header's literal in several units, a
// plug-in's own copy).
inline bool SameFamily(const wchar_t* a, const wchar_t* b) noexcept {
    return a == b || (a && b && std::wcscmp(a, b) == 0);
}

// Base of the lists a module hands out; `count` is read directly by callers.
class List {
public:
    virtual ~List();                                 // slot 0
    virtual void Release() noexcept { delete this; } // slot 1

    int count = 0;
};

class FormatList : public List {
public:
    // A format owned by the list (clone it to keep it longer); null outside 0 .. count - 1.
    virtual Format* Item(int index) const = 0; // slot 2
};

// A FormatList that owns the formats added to it, in order.
class OwnedFormatList : public FormatList {
public:
    Format* Item(int index) const override;
    // Takes ownership; a null format (failed clone) is not added and gives false.
    bool Add(Format* format);

private:
    std::vector<Bbase::Owned<Format>> items_;
};

// One entry of a module record.
struct InterfaceEntry {
    const wchar_t* name;       // e.g. "Wave"
    int flags;                 // FormatFlag bits
    const wchar_t* extensions; // "aiff, aif": without dots, separated by comma and blank
};

// The record a module hands to the editor: the built-in set or one plug-in library.
struct Interface {
    float version; // 3.0; accepted when its integer part is 3
    int count;
    const InterfaceEntry* entries;
    // Given a path or an address containing "://": a new, unopened reader for a file this
    // module recognises, or null. Given the exact name of an entry: a new object of that
    // format for writing, or null.
    AudioFile* (*open)(const wchar_t* pathOrName);
    // Opens the module's own settings dialog (argument: the parent window); may be null.
    int (*configure)(void* parent);
};

inline constexpr float InterfaceVersion = 3.0f;
// The symbol every plug-in library exports, and its type.
inline constexpr const char* GetAudioInterfaceSymbol = "_GetAudioInterface";
using GetAudioInterfaceFunc = const Interface* (*)();

// Answers of HostServices::ask.
enum HostAnswer : int { AnswerNone = 0, AnswerYes = 1, AnswerNo = 2, AnswerCancel = 3 };

// What the host lends a plug-in for talking to the user, so that a plug-in links no
// user-interface library of its own. The host keeps the record alive while any plug-in is
// loaded; its functions are called on the thread that runs the host's user interface.
struct HostServices {
    int version; // 1
    // A question box over `parent` (the window handle the host gave the configure callback)
    // with the question icon and the buttons Yes, No and Cancel, No being the default; the
    // answer, or AnswerNone when the host cannot ask.
    int (*askYesNoCancel)(void* parent, const wchar_t* text, const wchar_t* caption);
};
inline constexpr int HostServicesVersion = 1;

// A plug-in that wants the host's services exports this function too; the host calls it once
// after binding the record (and again, with null, when it withdraws them).
inline constexpr const char* SetHostServicesSymbol = "_SetAudioHostServices";
using SetHostServicesFunc = void (*)(const HostServices*);

// Metadata keys.
namespace MetaKey {
inline constexpr const wchar_t* Raw = L"BXRaw";   // raw tag data of a format
inline constexpr const wchar_t* Text = L"BXText"; // the text group
inline constexpr const wchar_t* Album = L"BXText_Album";
inline constexpr const wchar_t* Author = L"BXText_Author";
inline constexpr const wchar_t* Copyright = L"BXText_Copyright";
inline constexpr const wchar_t* Description = L"BXText_Description";
inline constexpr const wchar_t* Date = L"BXText_Date";
inline constexpr const wchar_t* Genre = L"BXText_Genre";
inline constexpr const wchar_t* Title = L"BXText_Title";
inline constexpr const wchar_t* URL = L"BXText_URL";
inline constexpr const wchar_t* Tool = L"BXText_Tool";
inline constexpr const wchar_t* TrackNumber = L"BXText_TrackNumber";
inline constexpr const wchar_t* ISRC = L"BXText_ISRC";
inline constexpr const wchar_t* AlbumArtist = L"BXText_AlbumArtist";
inline constexpr const wchar_t* Composer = L"BXText_Composer";
inline constexpr const wchar_t* CueList = L"BXCueList";         // cue points
inline constexpr const wchar_t* PictureList = L"BXPictureList"; // embedded pictures
inline constexpr const wchar_t* Padding = L"BXPadding";         // reserved space in tags
// The thirteen text keys in their table order.
inline constexpr const wchar_t* TextKeys[13] = {
    Album, Author, Copyright,   Description, Date,        Genre,   Title,
    URL,   Tool,   TrackNumber, ISRC,        AlbumArtist, Composer};
} // namespace MetaKey

// Kinds of metadata items, answered by MetadataItem::Kind so a holder can check what a key
// gave before it casts.
enum class MetadataKind : int { Text = 1, CueList = 2, PictureList = 3, Padding = 4, Raw = 5 };

// Encodings of 8-bit text in metadata.
enum TextEncoding : int { EncodingAnsi = 0, EncodingUtf8 = 1 };

// One value of a metadata container.
class MetadataItem {
public:
    virtual ~MetadataItem();                         // slot 0
    virtual void Release() noexcept { delete this; } // slot 1
    virtual MetadataKind Kind() const = 0;           // slot 2
};

// A text value, also used as a conversion object (Metadata::NewText). The 8-bit form is kept
// by the object until its next change.
class MetadataText : public MetadataItem {
public:
    virtual const wchar_t* Text() const = 0;       // slot 3
    virtual void SetText(const wchar_t* text) = 0; // slot 4
    // From 8-bit text: encoding 0 the ANSI code page (Windows-1252), 1 UTF-8.
    virtual void SetNarrow(const char* text, int encoding) = 0; // slot 5
    virtual const char* Narrow(int encoding) = 0;               // slot 6
};

// One cue point: time in seconds, then label and note (either may be null or empty).
struct MetadataCue {
    double time;
    const wchar_t* name;
    const wchar_t* text;
};

class MetadataCueList : public MetadataItem {
public:
    virtual const MetadataCue* Cue(int index) const = 0; // slot 3
    // Copies the texts.
    virtual bool Add(const MetadataCue& cue) = 0; // slot 4
    virtual bool AddNarrow(const char* name, const char* text, double time,
                           int encoding) = 0;            // slot 5
    virtual void SetTime(int index, double seconds) = 0; // slot 6

    int count = 0;
};

// An embedded picture: picture type as in the FLAC picture block / ID3.
struct MetadataPicture {
    const wchar_t* mime;
    const wchar_t* description;
    int type;
    int length; // bytes of data
    const unsigned char* data;
};

class MetadataPictureList : public MetadataItem {
public:
    virtual const MetadataPicture* Picture(int index) const = 0; // slot 3
    // Copies the texts and the data.
    virtual bool Add(const MetadataPicture& picture) = 0; // slot 4

    int count = 0;
};

// Reserved space in tags ("BXPadding"): a byte count.
class MetadataPadding : public MetadataItem {
public:
    MetadataKind Kind() const override { return MetadataKind::Padding; }

    int64_t value = 0;
};

// A raw value (NewRaw): `size` bytes at `data`, owned by the item.
class MetadataRaw : public MetadataItem {
public:
    MetadataKind Kind() const override { return MetadataKind::Raw; }

    int size = 0;
    unsigned char* data = nullptr;
};

// The metadata container a host may hand to AudioFile::Init. The editor itself passes none,
// so every format treats a null container as "no metadata" and skips all metadata work.
// Items returned by Get belong to the container.
class Metadata {
public:
    virtual ~Metadata();                                   // slot 0
    virtual void Release() noexcept { delete this; }       // slot 1
    virtual int Reserved2() { return Berr::NotSupported; } // slot 2
    // A conversion text object for a key ("BXText"); the caller releases it.
    virtual MetadataText* NewText(const wchar_t* key) = 0; // slot 3
    // The item of a key, or null; with create 1 a missing item is made.
    virtual MetadataItem* Get(const wchar_t* key, int create) = 0;     // slot 4
    virtual void SetText(const wchar_t* key, const wchar_t* text) = 0; // slot 5
    // Text of a key, or null.
    virtual const wchar_t* GetText(const wchar_t* key) = 0; // slot 6
    // A new raw value of `size` bytes (zeroed); the caller adds it or releases it.
    virtual MetadataRaw* NewRaw(const wchar_t* kind, int size) = 0; // slot 7
    // Adds an item under a key; the container takes ownership (replacing an older one).
    virtual bool Add(const wchar_t* key, MetadataItem* item) = 0; // slot 8
};

// Answers of Host::Ask.
enum AskAnswer : int { AskStop = 1, AskGoOn = 2 };

// What a host may hand to AudioFile::Init so that a reader can ask the user.
class Host {
public:
    virtual ~Host(); // slot 0
    // Yes/no question; 1 stop, 2 go on. Readers pass (message, 3, 2).
    virtual int Ask(const wchar_t* message, int buttons, int defaultAnswer) = 0; // slot 1
};

// Asks `host` the question, or answers "go on" when there is no host.
int AskHost(Host* host, const wchar_t* message);

// The questions of the library (exact texts).
namespace Question {
inline constexpr const wchar_t* InternalSize =
    L"Internal data size is incorrect.  The file may be corrupt.\n\nContinue anyway?";
inline constexpr const wchar_t* InconsistentData =
    L"File contains inconsistent data and may be corrupt, truncated, or misaligned.\n\nOpen "
    L"anyway?";
inline constexpr const wchar_t* NoFactChunk =
    L"Wave file does not have a valid 'fact' chunk and the number of samples cannot be "
    L"accurately determined.\n\nOpen anyway?";
// printf pattern with one "%04X" for the Wave format tag; see AcmMissingQuestion.
inline constexpr const wchar_t* AcmMissing =
    L"ACM Audio decoder (for Wave format 0x%04X) is not installed for the audio in this Wave "
    L"file.\n\nTry to open the file as another file type?";
inline constexpr const wchar_t* InconsistentLength =
    L"File contains inconsistent length information.\n\nCalculate the length based on the "
    L"file's size?";
inline constexpr const wchar_t* BadOrder =
    L"File contains information that is not ordered correctly.\n\nOpen anyway?";
} // namespace Question

// The AcmMissing question with the format tag filled in (four upper-case hex digits).
std::wstring AcmMissingQuestion(unsigned formatTag);

} // namespace Bap

// Owned array of T that reports allocation failure instead of throwing, for code that must
// turn it into error code 7. Contents of a fresh allocation are zeroed.
template <class T> class Heap {
public:
    Heap() = default;
    explicit Heap(size_t count) { Alloc(count); }
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
    Heap(Heap&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
        other.size_ = 0;
    }
    Heap& operator=(Heap&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = other.size_;
        other.size_ = 0;
        return *this;
    }

    // Replaces the contents with `count` zeroed elements; false (and empty) when out of memory.
    bool Alloc(size_t count) {
        Free();
        if (count == 0) return true;
        data_.reset(new (std::nothrow) T[count]());
        if (!data_) return false;
        size_ = count;
        return true;
    }
    // As Alloc, but throws Berr::Exception(7) when out of memory.
    void AllocOrThrow(size_t count) {
        if (!Alloc(count)) throw Berr::Exception(Berr::OutOfMemory);
    }
    // Makes the heap hold `count` elements: the same count keeps the array and its contents;
    // any other frees the old array (nothing is copied) and allocates a new, zeroed one (none
    // for 0). False when out of memory, leaving the heap empty.
    bool Resize(size_t count) {
        if (count == size_ && (data_ || count == 0)) return true;
        return Alloc(count);
    }
    void Free() noexcept {
        data_.reset();
        size_ = 0;
    }
    // Hands the array to the caller, who frees it with delete[].
    T* Detach() noexcept {
        size_ = 0;
        return data_.release();
    }

    T* Get() const noexcept { return data_.get(); }
    size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    T& operator[](size_t i) const noexcept { return data_[i]; }
    explicit operator bool() const noexcept { return data_ != nullptr; }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0;
};

// A text kept in wide form, with its UTF-8 and ANSI (Windows-1252) forms made on demand and
// kept until the next assignment.
class ustring {
public:
    ustring() = default;
    ustring(const wchar_t* text);
    ustring(const std::wstring& text);
    // From 8-bit text: UTF-8 when `utf8` is set, else ANSI. Text that does not convert gives
    // an empty object.
    ustring(const char* text, bool utf8);
    ustring(const ustring& other);
    ustring& operator=(const ustring& other);
    ustring& operator=(const wchar_t* text);
    ustring& operator=(const std::wstring& text);
    // From ANSI text.
    ustring& operator=(const char* ansi);

    // 8-bit forms; null when the text is empty. Valid until the next change of the object.
    const char* Utf8();
    const char* Ansi();
    const wchar_t* Wide() const noexcept { return wide_ ? wide_.get() : L""; }
    size_t Length() const noexcept { return length_; }
    bool Empty() const noexcept { return length_ == 0; }
    void Clear() noexcept;
    // Hands the wide buffer to the caller (null when empty); the object is left empty.
    std::unique_ptr<wchar_t[]> Detach() noexcept;

private:
    void Assign(const wchar_t* text, size_t length);

    std::unique_ptr<char[]> ansi_;
    std::unique_ptr<char[]> utf8_;
    std::unique_ptr<wchar_t[]> wide_;
    size_t length_ = 0;
};

// A new array copy of a wide text (terminator included); null stays null.
std::unique_ptr<wchar_t[]> WideDup(const wchar_t* text);
// Length of a wide text; 0 for null.
size_t WideLen(const wchar_t* text) noexcept;
