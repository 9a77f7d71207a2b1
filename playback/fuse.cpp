/*
 * Renders a range of the project to an audio file or decodes a source file to Wave, with the
 * range, name and disk checks that go before. Both jobs follow one path: MakeTempName reserves a
 * file beside the target, a loop moves blocks of at most 8192 frames into the writer, CloseWrite
 * completes the file, and only then does it take the target's name. A cancelled job returns false
 * without a message, while a failure during writing shows one.
 */
#include "playback/fuse.h"

#include "audiofile/file.h"
#include "audiofile/manager.h"
#include "audiofile/timetext.h"
#include "audiofile/video.h"
#include "platform/base/berr.h"
#include "platform/base/text.h"
#include "platform/core/spawn.h"
#include "playback/fuse_files.h"
#include "playback/render.h"
#include "project/host.h"
#include "project/readlosses.h"
#include "project/selection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Writers answer 0 (some plug-ins the frame count) on success, a code otherwise.
bool WroteAll(int result, int frames) {
    // Any other value, a short frame count included, is a failed write.
    return result == 0 || result == frames;
}

std::string Native(const std::wstring& path) {
    return Text::ToUtf8(path);
}

bool Exists(const std::wstring& path) {
    struct stat st;
    // lstat looks at a link itself, so a dangling link counts as existing. An error of any kind
    // reads as absent.
    return ::lstat(Native(path).c_str(), &st) == 0;
}

// "1.5 GiB", "700.0 MiB".
std::wstring SizeText(double bytes) {
    wchar_t text[64];
    if (bytes >= 1024.0 * 1024 * 1024)
        std::swprintf(text, 64, L"%.1f GiB", bytes / (1024.0 * 1024 * 1024));
    else
        std::swprintf(text, 64, L"%.1f MiB", bytes / (1024.0 * 1024));
    return text;
}

// Bytes free for this user on the file system that holds the target's folder; negative when
// unknown.
double FreeBytes(const std::wstring& target) {
    const size_t slash = target.find_last_of(L'/');
    // The slash is kept so that "/a.wav" gives "/" and not an empty path. A bare file name means
    // the current folder.
    const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
    struct statvfs fs {};
    if (::statvfs(Native(folder).c_str(), &fs) != 0) return -1;
    // f_bavail leaves out blocks reserved for privileged users and is counted in units of
    // f_frsize. The product is taken in double, so it cannot overflow an integer.
    return static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
}

} // namespace

namespace FuseFiles {

void RemoveFile(const std::wstring& path) {
    // MakeTempName answers L"" when it fails, so its result can be passed here unchecked.
    if (!path.empty()) ::unlink(Native(path).c_str());
}

// The extension with its dot ("" when the file part has none).
std::wstring Extension(const std::wstring& name) {
    const size_t slash = name.find_last_of(L"/\\");
    const size_t dot = name.rfind(L'.');
    // A dot in a folder name does not count: "/a.b/song" has no extension, while "/a.b/song.wav"
    // gives ".wav".
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
    return name.substr(dot);
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s;
}
std::wstring Upper(std::wstring s) {
    for (auto& c : s)
        c = static_cast<wchar_t>(std::towupper(c));
    return s;
}

const wchar_t* const kEmptyRange = L"The range to fuse is empty.  Please select a different range.";

// Both checks work on an estimate in bytes, made before anything is written. A limit of 0 means
// the family has no known limit. The family limit is tested first, as another folder would not
// help against it.
bool FuseFits(const std::wstring& target, double bytes, const std::wstring& family, double limit) {
    if (limit > 0 && bytes > limit) {
        UserInterface().ShowError(
            L"The fused file would hold about " + SizeText(bytes) + L", more than the " +
            SizeText(limit) + L" a " + family +
            L" file can hold.  Please select a shorter range or a different file "
            L"type.");
        return false;
    }
    const double free = FreeBytes(target);
    // When the free space is unknown (-1) the fuse goes ahead; a disk that fills up then shows as
    // a failed write.
    if (free >= 0 && bytes > free) {
        UserInterface().ShowError(L"The fused file needs about " + SizeText(bytes) +
                                  L", but the disk that is to hold it has only " + SizeText(free) +
                                  L" free.  Please select a shorter range or a different folder.");
        return false;
    }
    return true;
}

// The mark must be taken before rendering starts, since losses recorded earlier are left out.
void SayReadLosses(uint64_t mark) {
    const std::vector<FileLossSummary> files = SummariseLosses(ReadLossesSince(mark));
    if (files.empty()) return;
    std::wstring text = L"The file was saved, but parts of its audio files could not be read; "
                        L"silence of the same length stands in their place, so everything "
                        L"after them keeps its time:";
    for (const FileLossSummary& f : files)
        text += L"\n\n" + f.file + L"\nfrom " + TimeToText(f.from, -3, 2) + L": " +
                DescribeLosses(f) + L".";
    UserInterface().ShowWarning(text);
}

} // namespace FuseFiles

namespace {

// The largest file of an audio format family: the 32-bit sizes of RIFF Wave and AIFF.
double FamilyLimit(const Bap::Format& format) {
    const wchar_t* name = format.Name();
    if (!name) return 0;
    const std::wstring family = name;
    // The estimate in FuseFits covers sample data alone, so 65536 bytes are held back for headers
    // and other chunks, which leaves 4294901759. The rfind at position 0 is a prefix test: any
    // family name that begins with "AIFF" matches.
    if (family == L"Wave" || family.rfind(L"AIFF", 0) == 0) return 4294967295.0 - 65536.0;
    return 0;
}

} // namespace

using namespace FuseFiles;

// The result is true only when the range comes from the selection. Nothing is checked here:
// CheckFuseRange has to run first to catch an empty selection or a marker past the end.
bool FuseRange(int choice, Ticks& start, Ticks& end) {
    switch (choice) {
    case FuseSelectedSections:
        GetSelectionRange(start, end);
        return true;
    case FuseUpToMarker:
        start = 0;
        end = GetCursorRange().start;
        return false;
    case FuseFromMarker:
        start = GetCursorRange().start;
        end = GetProjectEnd();
        return false;
    default:
        start = 0;
        end = GetProjectEnd();
        return false;
    }
}

bool CheckFuseRange(int choice) {
    if (choice == FuseSelectedSections && SelectionList().empty()) {
        UserInterface().ShowError(L"No sections are selected.  Please select a different range.");
        return false;
    }
    // A marker exactly at the project's end passes. From the marker on, the range is then empty,
    // and FuseToAudio refuses it with kEmptyRange.
    if ((choice == FuseUpToMarker || choice == FuseFromMarker) &&
        GetProjectEnd() < GetCursorRange().start) {
        UserInterface().ShowError(
            L"Marker is past end of project.  Please select a different range.");
        return false;
    }
    return true;
}

// Gives the 1-based position of the filter pair that holds the extension, or 0 for none. Only the
// name is lowered, so the filter must spell its extensions in lower case.
int FilterIndexOfExtension(const std::wstring& name, const std::wstring& filter) {
    const std::wstring ext = Lower(Extension(name));
    if (ext.empty()) return 0;
    const size_t at = filter.find(ext);
    if (at == std::wstring::npos) return 0;
    // Descriptions and patterns alternate between bars. In "Wave|*.wav|MPEG|*.mp3" three bars
    // precede ".mp3", so (3 + 1) / 2 = 2, the second pair; one bar precedes ".wav", which gives 1.
    const auto bars =
        std::count(filter.begin(), filter.begin() + static_cast<std::ptrdiff_t>(at), L'|');
    return static_cast<int>((bars + 1) / 2);
}

bool CanOverwrite(const std::wstring& name) {
    if (!Exists(name)) return true;
    // Opened without O_CREAT or O_TRUNC, so the test leaves the file's contents as they are.
    // O_NOFOLLOW makes a symbolic link fail, and since Exists sees the link itself, a link is
    // refused here.
    const int fd = ::open(Native(name).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    UserInterface().ShowError(
        L"The existing file cannot be overwritten.  It may be read only, opened in "
        L"another program, or opened in Clipmere or contained in the clipboard/undo "
        L"list.  Please use a different file name.");
    return false;
}

// On success an empty file of the returned name exists, and the caller must replace or remove it.
// L"" means none could be created. For "/m/song.wav" a name could be "/m/songCM42.wav".
std::wstring MakeTempName(const std::wstring& target) {
    // Beside the target: its name without the extension, "CM", a number from a random start
    // below 100 counting up past names that are taken, and its extension. Even a target that
    // does not exist yet is not written under its own name, so that a fuse cut short (the
    // program stopped) never leaves a partial file that looks like the result.
    const std::wstring ext = Extension(target);
    const std::wstring base = target.substr(0, target.size() - ext.size());
    // Guards the generator, which all calls share. Two calls that draw the same number are kept
    // apart by the exclusive creation below.
    static std::mutex lock;
    static std::mt19937 random(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    unsigned n;
    {
        std::lock_guard guard(lock);
        n = random() % 100;
    }
    // The number does not wrap at 100: a start of 42 tries 42 up to 10041.
    for (int tries = 0; tries < 10000; ++tries, ++n) {
        const std::wstring name = base + L"CM" + std::to_wstring(n) + ext;
        // Created exclusively: an existing file, or a link of that name, is never reused.
        const int fd = ::open(Native(name).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        // Only the descriptor is closed. The empty file stays and holds the name until a writer
        // creates its output there.
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name is worth another number; a missing folder or a refused permission
        // would fail again with the next one.
        if (errno != EEXIST) return L"";
    }
    return L"";
}

// On failure this function does not remove the temp file, because the message names it to the user
// as the saved result.
bool ReplaceTarget(const std::wstring& temp, const std::wstring& target) {
    if (temp == target) return true;
    // rename replaces an existing target in one step: there is never a moment without it.
    if (!ReplaceWithPartialFile(temp, target)) {
        UserInterface().ShowError(
            L"The old file could not be replaced with the new file.  The saved file "
            L"name is:\n" +
            temp);
        return false;
    }
    return true;
}

bool PlayMediaFile(const std::wstring& path) {
    return Platform::OpenDocument(path);
}

// Gives the text that SplitFormatName takes apart into module and format, or L"" for an unlisted
// extension. The whole extension must match, in any case: ".WAV" is found, ".wave" is not.
std::wstring AudioFuseHint(const std::wstring& name) {
    static const std::pair<const wchar_t*, const wchar_t*> table[] = {
        {L".wav", L"Wave <Brevix*>"},
        {L".m4a", L"Media Foundation <Brevix*>"},
        {L".mp3", L"MPEG Audio <Brevix*>"},
        {L".wma", L"Windows Media Audio <wmaplug>"},
        {L".flac", L"FLAC: Lossless Codec <losslessplug>"},
        {L".opus", L"Opus <opusplug>"},
    };
    const std::wstring ext = Lower(Extension(name));
    for (const auto& [e, hint] : table)
        if (ext == e) return hint;
    return L"";
}

Bap::AudioFile* CreateAudioFuseWriter(const std::wstring& name) {
    // A length below 2 covers both a name without an extension and one that ends in a bare dot.
    if (Extension(name).size() < 2) {
        UserInterface().ShowError(L"File name does not have an extension.  Please add a file type "
                                  L"extension (.wav, .mp3, ...) to the filename.");
        return nullptr;
    }
    const std::wstring hint = AudioFuseHint(name);
    Bap::AudioFile* writer = nullptr;
    // Without a hint or an audio manager the writer stays null and falls through to the same
    // message as a failed Create.
    if (!hint.empty() && AudioManager::Instance()) {
        std::wstring module, format;
        SplitFormatName(hint, module, format);
        writer = AudioManager::Instance()->Create(module, format);
    }
    if (!writer)
        UserInterface().ShowError(
            L"Cannot create encoder for the file type.  Try choosing a different "
            L"file type.");
    return writer;
}

// The writer must not have a file open yet: it is created here on the temp name and closed after
// the loop, whether or not the loop succeeded. Without a given end, the project's end at the time
// of the call is used. True means the finished file has taken the target's name.
bool FuseToAudio(Bap::AudioFile& writer, const Bap::Format& format, const std::wstring& target,
                 Ticks start, std::optional<Ticks> givenEnd, bool selectedOnly,
                 FuseProgress* progress) {
    const Ticks end = givenEnd ? *givenEnd : GetProjectEnd();
    const int channels = format.Channels(), rate = format.Rate();
    // round(length x rate): 2.4 s at 44100 Hz is 105840 frames, although 2.4 x 44100 computes
    // as 105839.99999...
    const int64_t total = end > start ? std::llround(TicksToSeconds(end - start) * rate) : 0;
    // This has to come before the size estimate, which divides by the rate.
    if (channels < 1 || channels > 8 || rate <= 0) {
        UserInterface().ShowError(
            L"Cannot create or encode file.  Make sure it is not opened in another "
            L"program and is not marked as Read Only.  Also try selecting different "
            L"settings or file types.");
        return false;
    }
    if (total <= 0) {
        UserInterface().ShowError(kEmptyRange);
        return false;
    }
    {
        // Bits per frame, from the bit rate if the format states one: 128000 bit/s at 44100 Hz is
        // about 2.9. Otherwise 32 bits per sample are assumed, so 105840 stereo frames of 64 bits
        // come to 846720 bytes.
        const double bitsPerFrame = format.BitsPerSecond() > 0
                                        ? static_cast<double>(format.BitsPerSecond()) / rate
                                        : 32.0 * channels;
        const wchar_t* family = format.Name();
        if (!FuseFits(target, static_cast<double>(total) * bitsPerFrame / 8.0,
                      family ? family : L"", FamilyLimit(format)))
            return false;
    }
    const std::wstring tempName = MakeTempName(target);
    if (tempName.empty() || writer.Create(tempName.c_str(), &format) != 0) {
        // The reserved file already exists when writer.Create fails, and no TempFile holds it yet,
        // so it is removed by hand.
        RemoveFile(tempName);
        UserInterface().ShowError(
            L"Cannot create or encode file.  Make sure it is not opened in another "
            L"program and is not marked as Read Only.  Also try selecting different "
            L"settings or file types.");
        return false;
    }
    // Taken before the stream exists, so that losses met while it starts are reported as well.
    const uint64_t lossMark = ReadLossMark();
    // The returns below do no clean-up of their own; the partial file is left to this object.
    TempFile temp(tempName);
    bool cancelled = false, failed = false;
    std::wstring reason;
    int64_t remaining = total, written = 0;
    // Rendering that cannot start (no memory or no thread for a track's reader) fails the fuse
    // with its reason; it never ends the program.
    try {
        RenderStream stream(channels, rate, start, end, selectedOnly, nullptr);
        std::vector<float> buffer(static_cast<size_t>(channels) * 8192);
        if (progress) progress->SetTotal(static_cast<double>(total));
        while (remaining > 0 && !cancelled) {
            // The last block is cut to what is left, so the file gets exactly total frames: 105840
            // is 12 blocks of 8192 and, if each read is full, one of 7536.
            const int block = static_cast<int>(std::min<int64_t>(remaining, 8192));
            const int got = stream.ReadAudio(buffer.data(), block);
            // Zero frames while some are still due is a failure too, but one without a reason to
            // show. A negative result carries a Berr code with its sign turned.
            if (got <= 0) {
                // A section's file that cannot be read is named with the time it was read
                // to, as the window says it when the file is opened.
                if (got < 0) {
                    reason = std::wstring(Berr::Message(-got)) + L".";
                    if (const std::wstring file = stream.FailedFile(); !file.empty())
                        reason = L"The audio file cannot be read past " +
                                 TimeToText(stream.FailedFileSeconds(), -3, 2) + L": " + reason +
                                 L"\n\n" + file;
                }
                failed = true;
                break;
            }
            const int result = writer.Write(buffer.data(), got);
            if (!WroteAll(result, got)) {
                // A full disk ends here; the partial file goes.
                failed = true;
                break;
            }
            written += got;
            remaining -= got;
            // The progress object answers true to stop. That holds on the last block as well: a
            // complete file is still discarded if the user cancels then.
            if (progress) cancelled = progress->SetProgress(static_cast<double>(written));
        }
    } catch (const Berr::Exception& e) {
        failed = true;
        reason = std::wstring(Berr::Message(e)) + L".";
    } catch (const std::bad_alloc&) {
        failed = true;
        reason = std::wstring(Berr::Message(Berr::OutOfMemory)) + L".";
    }
    // Closed after a failure or cancel as well. An error at this point fails the save even when
    // each block was written, since a writer may complete its data only on closing.
    if (writer.CloseWrite() != 0) failed = true;
    if (failed || cancelled || remaining != 0) {
        if (!cancelled)
            UserInterface().ShowError(reason.empty() ? std::wstring(L"File could not be saved.")
                                                     : L"File could not be saved.  " + reason);
        return false;
    }
    if (!temp.Replace(target)) return false;
    // Comes after the replacement because its text says that the file was saved.
    SayReadLosses(lossMark);
    return true;
}

// The Wave file keeps the source's channel count and rate; only the container and sample format
// come from the writer's default.
bool DecodeSectionToWave(const std::wstring& target, const std::wstring& source,
                         FuseProgress* progress) {
    if (Extension(target).size() < 2) {
        UserInterface().ShowError(L"File name does not have the .wav extension.");
        return false;
    }
    if (!CanOverwrite(target)) return false;
    Bbase::Owned<Bap::AudioFile> in;
    // An opener that throws is treated like one that returns null: the pointer stays empty and the
    // test below reports both.
    try {
        in.reset(OpenAudioFile(source.c_str(), true));
    } catch (...) {
    }
    if (!in) {
        UserInterface().ShowError(L"Cannot open original file.");
        return false;
    }
    Bbase::Owned<Bap::Format> inFormat(in->NewFormat());
    Bbase::Owned<Bap::AudioFile> out;
    if (AudioManager::Instance()) {
        std::wstring module, format;
        SplitFormatName(L"Wave <Brevix*>", module, format);
        out.reset(AudioManager::Instance()->Create(module, format));
    }
    if (!out || !inFormat) {
        UserInterface().ShowError(L"Cannot create Wave file.");
        return false;
    }
    Bbase::Owned<Bap::Format> outFormat(out->NewFormat());
    const int channels = inFormat->Channels();
    const std::wstring tempName = MakeTempName(target);
    // The tests run in order and stop at the first failure. A setter is called only where the
    // value differs, and Create comes last because it needs the settled format and a temp name.
    if (!outFormat || channels < 1 || channels > 8 || tempName.empty() ||
        (outFormat->Channels() != channels && outFormat->SetChannels(channels) != 0) ||
        (outFormat->Rate() != inFormat->Rate() && outFormat->SetRate(inFormat->Rate()) != 0) ||
        out->Create(tempName.c_str(), outFormat.get()) != 0) {
        RemoveFile(tempName);
        UserInterface().ShowError(
            L"Cannot create Wave file.  Make sure it is not opened in another program "
            L"and is not marked as Read Only.");
        return false;
    }
    TempFile temp(tempName);
    // The length serves only the progress display. The loop ends when a read returns 0, so an
    // inexact length does not cut the output.
    if (progress) progress->SetTotal(static_cast<double>(in->Length()));
    std::vector<float> buffer(static_cast<size_t>(channels) * 8192);
    bool failed = false, cancelled = false;
    int64_t written = 0;
    for (;;) {
        const int got = in->Read(buffer.data(), 8192);
        if (got < 0) { // a read error is a failure, not the end of the source
            failed = true;
            break;
        }
        if (got == 0) break;
        if (!WroteAll(out->Write(buffer.data(), got), got)) {
            UserInterface().ShowError(L"Cannot write to the wave file.");
            failed = true;
            break;
        }
        written += got;
        // Without a progress object the job cannot be cancelled. The assignment inside the
        // condition keeps the answer for the test after the loop.
        if (progress && (cancelled = progress->SetProgress(static_cast<double>(written)))) break;
    }
    // The output is closed before Replace, so that the target's name goes to a complete file.
    if (out->CloseWrite() != 0) failed = true;
    in->CloseRead();
    if (failed || cancelled) {
        if (!cancelled) UserInterface().ShowError(L"File could not be saved.");
        return false;
    }
    return temp.Replace(target);
}
