#include "project/projectfile.h"
#include "platform/base/regularfile.h"

#include "audiofile/file.h"
#include "platform/base/berr.h"
#include "platform/core/atomicfile.h"
#include "project/audiosection.h"
#include "project/effects_services.h"
#include "project/filesection.h"
#include "project/host.h"
#include "project/overlaysection.h"
#include "project/picturesection.h"
#include "project/parameter.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/speechsection.h"
#include "project/timeline.h"
#include "project/track.h"

#include <cmath>
#include <map>
#include <string_view>

namespace {

std::map<std::wstring, SectionReader>& Kinds() {
    static std::map<std::wstring, SectionReader> kinds = [] {
        std::map<std::wstring, SectionReader> k;
        k[L"Audio"] = [](pugi::xml_node e) -> std::unique_ptr<Section> {
            return std::make_unique<AudioSection>(e);
        };
        k[L"Overlay"] = [](pugi::xml_node e) -> std::unique_ptr<Section> {
            return std::make_unique<OverlaySection>(e);
        };
        k[L"Image"] = [](pugi::xml_node e) -> std::unique_ptr<Section> {
            return std::make_unique<ImageSection>(e);
        };
        k[L"Video"] = [](pugi::xml_node e) -> std::unique_ptr<Section> {
            return std::make_unique<VideoSection>(e);
        };
        k[L"Speech"] = [](pugi::xml_node e) -> std::unique_ptr<Section> {
            return std::make_unique<SpeechSection>(e);
        };
        return k;
    }();
    return kinds;
}

int CountElements(pugi::xml_node node) {
    int n = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++n;
    return n;
}

pugi::xml_node Child(pugi::xml_node parent, const char* name) {
    return parent.append_child(name);
}

void SetText(pugi::xml_node node, const std::wstring& text) {
    node.text().set(ToXml(text).c_str());
}

constexpr Ticks DefaultImageDuration = 50'000'000;

// A track Volume that does not convert would throw out of the track reader half-way through
// the load: such a value is replaced by the default in the document before the track reads it.
void RepairTrackVolume(pugi::xml_node track) {
    pugi::xml_node settings = track.child("Settings");
    if (!settings) settings = track.append_child("Settings");
    pugi::xml_node volume = settings.child("Volume");
    if (!volume) volume = settings.append_child("Volume");
    pugi::xml_attribute value = volume.attribute("Value");
    if (!value) {
        // Missing: the default, like every other missing value.
        SetAttribute(volume, "Value", FloatToText(1.0, 4));
        return;
    }
    bool bad;
    try {
        const double v = TextToFloat(ReadAttribute(volume, "Value"));
        bad = !std::isfinite(v);
    } catch (const Berr::Exception&) {
        bad = true;
    }
    if (!bad) return;
    SetAttribute(volume, "Value", FloatToText(1.0, 4));
    Project().loadErrorFlags |= LoadValueRepaired;
}

} // namespace

void ProjectState::Clear() {
    selectedSections.clear();
    selectedTrack = nullptr;
    tracks.clear();
    cursorStart = cursorFinish = viewStart = viewFinish = 0;
}

void RegisterSectionKind(const std::wstring& type, SectionReader reader) {
    if (reader)
        Kinds()[type] = std::move(reader);
    else
        Kinds().erase(type);
}

bool IsSectionKindRegistered(const std::wstring& type) {
    return Kinds().count(type) != 0;
}

std::unique_ptr<Section> CreateSectionFromXml(pugi::xml_node element) {
    const std::wstring type = ReadAttribute(element, "Type");
    auto it = Kinds().find(type);
    if (it == Kinds().end()) return nullptr;
    try {
        return it->second(element);
    } catch (...) {
        // After a cancelled search for the file the user already knows.
        if (!ProjectLoadCancelled())
            Host().ShowError(L"Section " + ReadAttribute(element, "Name") +
                             L" could not be created!  Original file may have been moved or "
                             L"deleted or decoders are missing.");
        return nullptr;
    }
}

void UpgradeFrom100(Section& section) {
    const int curve = Param::DefaultCurve.load();
    const int anchor = Param::DefaultAnchor.load();
    section.Fade().SetPoint(0.0, 100, curve, anchor);
    section.Fade().SetPoint(1.0, 100, curve, anchor);
    if (auto* legacy = dynamic_cast<LegacyEffectTimes*>(section.Effects()))
        legacy->ScaleEffectTimes(TicksToSeconds(section.To() - section.From()),
                                 TicksToSeconds(section.From()));
}

namespace {

// Receives the project text. Each track and each section is built in a small scratch document
// and printed at its depth as soon as it is complete, so a save never holds the whole project
// as a document (ten thousand sections made one of about a hundred megabytes, whose memory was
// freed and faulted in again on every save); printing a node at a depth gives the same bytes as
// printing the whole document. With a file, the text goes out in blocks as it grows.
class ProjectWriter : public pugi::xml_writer {
public:
    ProjectWriter(std::string& out, Platform::AtomicFile* file) : out_(out), file_(file) {}

    void write(const void* data, size_t size) override {
        if (failed_) return;
        out_.append(static_cast<const char*>(data), size);
        if (file_ && out_.size() >= FileBlock) Flush();
    }
    void Put(std::string_view text) { write(text.data(), text.size()); }
    void Print(pugi::xml_node node, unsigned depth) {
        node.print(*this, "  ", pugi::format_default, pugi::encoding_utf8, depth);
    }
    // Writes what is left; throws the error of a failed block write (the writer stops writing
    // at the first one, inside pugixml's printing).
    void Finish() {
        if (file_ && !failed_) Flush();
        if (failed_) throw Berr::Exception(code_);
    }

private:
    static constexpr size_t FileBlock = 256 * 1024;

    void Flush() {
        try {
            file_->Write(out_);
        } catch (const Berr::Exception& e) {
            failed_ = true;
            code_ = e.Code();
        }
        out_.clear();
    }

    std::string& out_;
    Platform::AtomicFile* file_;
    bool failed_ = false;
    int code_ = 0;
};

// Removes `tail` from the end of `text`; false when the text does not end with it.
bool CutTail(std::string& text, std::string_view tail) {
    if (!text.ends_with(tail)) return false;
    text.resize(text.size() - tail.size());
    return true;
}

void WriteProjectText(ProjectWriter& out) {
    // The frame: everything but the tracks, whose element is left empty and last.
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("ClipmereProject");
    SetAttribute(root, "Version", ProjectFileVersion);

    ProjectSettings& p = Project();
    pugi::xml_node settings = Child(root, "Settings");
    pugi::xml_node audio = Child(settings, "Audio");
    SetAttribute(audio, "Volume", FloatToText(p.volume, 6));
    SetAttribute(audio, "Channels", IntToText(p.channels));
    pugi::xml_node video = Child(settings, "Video");
    SetAttribute(video, "AspectRatio", FloatToText(p.aspectRatio, 6));
    SetAttribute(video, "ImageDuration", TicksToPreciseText(p.imageDuration));
    SetAttribute(video, "AspectCorrection", BoolToOnOff(p.aspectCorrection));

    pugi::xml_node folders = Child(root, "Folders");
    SetText(Child(folders, "Video"), p.videoFolder);
    SetText(Child(folders, "Audio"), p.audioFolder);
    SetText(Child(folders, "Image"), p.imageFolder);

    pugi::xml_node state = Child(root, "State");
    pugi::xml_node cursor = Child(state, "Cursor");
    SetAttribute(cursor, "Start", TicksToPreciseText(GetCursorRange().start));
    SetAttribute(cursor, "Finish", TicksToPreciseText(GetCursorRange().end));
    pugi::xml_node view = Child(state, "View");
    SetAttribute(view, "Start", TicksToPreciseText(GetViewRange().start));
    SetAttribute(view, "Finish", TicksToPreciseText(GetViewRange().end));
    Child(root, "Tracks");

    std::string text;
    ProjectWriter frame(text, nullptr);
    doc.save(frame, "  ", pugi::format_default, pugi::encoding_utf8);
    if (TrackList().empty()) {
        out.Put(text);
    } else {
        if (!CutTail(text, "  <Tracks />\n</ClipmereProject>\n"))
            throw Berr::Exception(Berr::Damaged);
        out.Put(text);
        out.Put("  <Tracks>\n");
        pugi::xml_document scratch;
        for (Track* track : TrackList()) {
            scratch.reset();
            pugi::xml_node t = Child(scratch, "Track");
            track->WriteXml(t);
            if (SelectedTrack() == track) SetAttribute(t, "Selected", L"Yes");
            Child(t, "Sections");
            text.clear();
            t.print(frame, "  ", pugi::format_default, pugi::encoding_utf8, 2);
            if (track->Sections().empty()) {
                out.Put(text);
                continue;
            }
            if (!CutTail(text, "      <Sections />\n    </Track>\n"))
                throw Berr::Exception(Berr::Damaged);
            out.Put(text);
            out.Put("      <Sections>\n");
            for (Section* section : track->Sections()) {
                scratch.reset();
                pugi::xml_node s = Child(scratch, "Section");
                section->WriteXml(s);
                if (IsSelected(section)) SetAttribute(s, "Selected", L"Yes");
                out.Print(s, 4);
            }
            out.Put("      </Sections>\n    </Track>\n");
        }
        out.Put("  </Tracks>\n</ClipmereProject>\n");
    }
    p.version = ProjectFileVersion;
}

} // namespace

std::string ProjectToText() {
    // The text of the last save is the best guess of this one's size: the string grows once.
    static size_t lastSize = 0;
    std::string text;
    text.reserve(lastSize + lastSize / 16);
    ProjectWriter out(text, nullptr);
    WriteProjectText(out);
    out.Finish();
    lastSize = text.size();
    return text;
}

bool WriteProject(const std::wstring& path) {
    // Written as it is made: the old file is replaced only when all of it is in the new one.
    try {
        Platform::AtomicFile file(path);
        std::string block;
        block.reserve(512 * 1024);
        ProjectWriter out(block, &file);
        WriteProjectText(out);
        out.Finish();
        file.Commit();
    } catch (...) {
        return false;
    }
    SetModified(false);
    return true;
}

bool ReadProject(const std::wstring& path, ProjectState& state, LoadProgress* progress) {
    state.Clear();
    ModelHost& host = Host();
    // Only a regular file (or a link to one) is read; a FIFO, device or folder is refused at
    // once with the reason.
    std::string bytes;
    pugi::xml_document doc; // after `bytes`, whose text it uses
    if (!RegularFile::ReadAll(PreparePath(path.c_str()), bytes)) {
        std::wstring reason = RegularFile::Problem(path);
        host.ShowError(L"File cannot be opened or does not contain a project.\n" +
                       FileNamePart(path) + (reason.empty() ? L"" : L"\n" + reason));
        return false;
    }
    const pugi::xml_parse_result parsed =
        // A text made of blanks alone (a caption run holding one blank or a line feed) is
        // content, not formatting.
        // Parsed where it lies: the document's texts point into `bytes`, which outlives it.
        doc.load_buffer_inplace(bytes.data(), bytes.size(),
                                pugi::parse_default | pugi::parse_ws_pcdata_single,
                                pugi::encoding_auto);
    if (!parsed) {
        host.ShowError(L"File cannot be opened or does not contain a project.\n" +
                       FileNamePart(path));
        return false;
    }
    pugi::xml_node root = doc.child("ClipmereProject");
    if (!root) {
        host.ShowError(L"The file does not contain a valid project.");
        return false;
    }
    const std::wstring version = ReadAttribute(root, "Version");
    if (version > std::wstring(ProjectFileVersion)) {
        host.ShowWarning(L"Cannot open newer version (" + version +
                         L") of project.  Please update Clipmere.");
        return false;
    }
    const bool v100 = version == L"1.00";
    if (v100)
        host.ShowWarning(L"The file contains a 1.00 test version project.  Fade graphs and "
                         L"dynamic effect settings are not compatible with this version of "
                         L"Clipmere and may have to be manually edited.");
    ProjectSettings& p = Project();
    p.version = version;
    p.loadErrorFlags = 0;
    ProjectLoadCancelled() = false;

    if (pugi::xml_node settings = root.child("Settings")) {
        p.volume = TextToFloatDef(ReadChildAttribute(settings, "Audio", "Volume"), 1.0);
        if (!(p.volume >= 0 && p.volume <= 2)) p.volume = 1.0;
        p.channels = TextToIntDef(ReadChildAttribute(settings, "Audio", "Channels"), 2);
        if (p.channels < 1 || p.channels > 8) p.channels = 2;
        p.aspectRatio =
            TextToFloatDef(ReadChildAttribute(settings, "Video", "AspectRatio"), 16.0 / 9.0);
        if (!std::isfinite(p.aspectRatio) || p.aspectRatio <= 0) {
            // Every picture size is derived from it: 0 or less would make pictures of no size.
            p.aspectRatio = 16.0 / 9.0;
            p.loadErrorFlags |= LoadValueRepaired;
        }
        p.imageDuration = ReadChildTimeAttribute(settings, "Video", "ImageDuration");
        if (p.imageDuration <= 0) p.imageDuration = DefaultImageDuration;
        p.aspectCorrection = TextToBool(ReadChildAttribute(settings, "Video", "AspectCorrection"));
    }
    if (pugi::xml_node folders = root.child("Folders")) {
        p.audioFolder = ReadChildText(folders, "Audio");
        p.videoFolder = ReadChildText(folders, "Video");
        p.imageFolder = ReadChildText(folders, "Image");
    }
    if (pugi::xml_node s = root.child("State")) {
        state.cursorStart = ReadChildTimeAttribute(s, "Cursor", "Start");
        state.cursorFinish = ReadChildTimeAttribute(s, "Cursor", "Finish");
        state.viewStart = ReadChildTimeAttribute(s, "View", "Start");
        state.viewFinish = ReadChildTimeAttribute(s, "View", "Finish");
    }

    bool cancelled = false;
    FileProbeScope probes; // sections sharing a file probe it once
    try {
        if (pugi::xml_node tracks = root.child("Tracks")) {
            const int n = CountElements(tracks);
            if (progress) progress->Start(n);
            int i = 0;
            for (pugi::xml_node t = tracks.first_child(); t && !cancelled; t = t.next_sibling()) {
                if (t.type() != pugi::node_element) continue;
                RepairTrackVolume(t);
                state.tracks.push_back(std::make_unique<Track>(t));
                Track* track = state.tracks.back().get();
                if (t.attribute("Selected")) state.selectedTrack = track;
                pugi::xml_node sections = t.child("Sections");
                const int m = CountElements(sections);
                int j = 0;
                for (pugi::xml_node s = sections.first_child(); s; s = s.next_sibling()) {
                    if (s.type() != pugi::node_element) continue;
                    if (std::unique_ptr<Section> section = CreateSectionFromXml(s)) {
                        if (v100) UpgradeFrom100(*section);
                        Section* raw = section.get();
                        track->InsertSection(std::move(section), raw->Start());
                        if (s.attribute("Selected")) state.selectedSections.push_back(raw);
                    }
                    ++j;
                    if (ProjectLoadCancelled()) {
                        cancelled = true;
                        break;
                    }
                    if (progress && progress->SetProgress(i + static_cast<double>(j) / m)) {
                        p.loadErrorFlags |= LoadCancelled;
                        ProjectLoadCancelled() = true;
                        cancelled = true;
                        break;
                    }
                }
                ++i;
            }
        }
    } catch (...) {
        state.Clear();
        throw;
    }

    if (cancelled) {
        state.Clear();
        SetModified(false);
        return false;
    }
    std::wstring report;
    if (p.loadErrorFlags & LoadRangeRepaired) report += L"File's duration or range is invalid.\n";
    if (p.loadErrorFlags & LoadValueRepaired) report += L"A value's range exceeded limits.\n";
    if (!report.empty()) host.ShowWarning(L"The following errors occurred in the file:\n" + report);
    SetModified(false);
    return true;
}
