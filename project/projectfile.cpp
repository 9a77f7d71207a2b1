#include "project/projectfile.h"
#include "platform/base/regularfile.h"

#include "audiofile/file.h"
#include "platform/base/berr.h"
#include "platform/core/atomicfile.h"
#include "project/audiosection.h"
#include "project/edits/hold.h"
#include "project/effects_services.h"
#include "project/filesection.h"
#include "project/host.h"
#include "project/loadreport.h"
#include "project/overlaysection.h"
#include "project/parameter.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/speechsection.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/xmlout.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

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

constexpr Ticks DefaultImageDuration = 50'000'000;

// A track without a Volume value has the default; a value that is not a number is left for the
// track reader, whose strict conversion fails the whole load.
void DefaultMissingTrackVolume(pugi::xml_node track) {
    pugi::xml_node settings = track.child("Settings");
    if (!settings) settings = track.append_child("Settings");
    pugi::xml_node volume = settings.child("Volume");
    if (!volume) volume = settings.append_child("Volume");
    if (!volume.attribute("Value")) SetAttribute(volume, "Value", FloatToText(1.0, 4));
}

// The length of `text`'s first `bytes` bytes, shortened to the start of a character.
size_t Utf8Cut(std::string_view text, size_t bytes) {
    if (text.size() <= bytes) return text.size();
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return bytes;
}

// Cuts the texts and attributes of one element longer than MaxProjectTextBytes; true when one
// was cut. A file name and a speech text are left whole: the section that names the file
// decides, and a speech text is spoken as it stands (its speaking shows progress and can be
// cancelled).
bool BoundElementTexts(pugi::xml_node node) {
    bool cut = false;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view value = a.value();
        if (value.size() <= MaxProjectTextBytes) continue;
        a.set_value(std::string(value.substr(0, Utf8Cut(value, MaxProjectTextBytes))).c_str());
        cut = true;
    }
    const std::string_view name = node.name();
    if (name == "FileName") return cut;
    if (name == "Text" && std::string_view(node.parent().attribute("Type").value()) == "Speech")
        return cut;
    const size_t limit = MaxProjectTextBytes;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) continue;
        const std::string_view value = c.value();
        if (value.size() <= limit) continue;
        c.set_value(std::string(value.substr(0, Utf8Cut(value, limit))).c_str());
        cut = true;
    }
    return cut;
}

// BoundElementTexts over every element under `root` and `root` itself; true when a text was cut.
// The walk keeps no stack: a file may nest elements millions deep.
bool BoundTexts(pugi::xml_node root) {
    bool cut = false;
    pugi::xml_node node = root;
    while (node) {
        if (node.type() == pugi::node_element) cut = BoundElementTexts(node) || cut;
        if (pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
    return cut;
}

// Whether the section element names a file longer than any the system can open.
bool NamesOverlongFile(pugi::xml_node element) {
    for (pugi::xml_node c = element.child("FileName").first_child(); c; c = c.next_sibling())
        if (std::string_view(c.value()).size() > MaxProjectPathBytes) return true;
    return false;
}

} // namespace

std::wstring ShortenForMessage(const std::wstring& text, size_t limit) {
    if (limit < 10) limit = 10;
    if (text.size() <= limit) return text;
    const size_t head = (limit - 3) * 2 / 5;
    const size_t tail = limit - 3 - head;
    return text.substr(0, head) + L"..." + text.substr(text.size() - tail);
}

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
    auto refuse = [&element] {
        UserInterface().ShowError(L"Section " + ShortenForMessage(ReadAttribute(element, "Name")) +
                                  L" could not be created!  Original file may have been moved or "
                                  L"deleted or decoders are missing.");
    };
    // No file has a longer name: the section is refused before anyone looks for it.
    if (NamesOverlongFile(element)) {
        refuse();
        return nullptr;
    }
    try {
        return it->second(element);
    } catch (...) {
        // A file the user did not relocate (cancelled search included) is named here; a cancel
        // then ends the load, so the message comes once.
        refuse();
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

// A file written before its sections were kept on the timeline (or by hand) may place sections
// past its end. They move back, in their order, only as far as it takes to end by it: each
// section starts no later than the sections after it, packed against the end, leave room for.
// Where the track holds more than the timeline does, the sections lie end to end from where
// they must start, and what then lies past the end is cut: the section across it ends there,
// and those wholly past it are left out (and out of `selected`). A cut takes the length that
// the section's own limits leave (a generated picture's range stops at its medium, which a
// file's range may already pass), so each section is placed after the actual end of the one
// before. True when anything was changed.
bool KeepOnTimeline(Track& track, SectionList& selected) {
    const std::vector<Section*> list = track.Sections();
    if (list.empty() || list.back()->End() <= TimelineEnd) return false;
    // The latest start of each section that lets it and every later one end by the timeline's
    // end; -1 where they cannot (every start before 0 counts alike, so the sums stay in range).
    std::vector<Ticks> latest(list.size());
    Ticks next = TimelineEnd;
    for (size_t i = list.size(); i-- > 0;) {
        next = std::max<Ticks>(-1, std::min(list[i]->Start(), next - list[i]->TimelineLength()));
        latest[i] = next;
    }
    Ticks previousEnd = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        Section* s = list[i];
        const Ticks start = std::max(previousEnd, latest[i]);
        bool gone = start >= TimelineEnd;
        if (!gone && start + s->TimelineLength() > TimelineEnd) {
            const auto source =
                static_cast<Ticks>(static_cast<long double>(TimelineEnd - start) * s->Speed());
            s->SetRange(s->From(), s->From() + source);
            gone = s->TimelineLength() == 0; // nothing of it was left
        }
        if (gone) {
            selected.erase(std::remove(selected.begin(), selected.end(), s), selected.end());
            delete s; // leaves the track
            continue;
        }
        s->SetStart(start);
        previousEnd = start + s->TimelineLength();
    }
    return true;
}

// The text is printed as the project is walked, with no document in between: a project of ten
// thousand sections is several megabytes of text, and building it as a document first cost
// several times more than printing it.
void WriteProjectText(XmlText& out) {
    ProjectSettings& p = Project();
    out.Declaration();
    out.Open("ClipmereProject");
    out.Attribute("Version", ProjectFileVersion);

    out.Open("Settings");
    out.Open("Audio");
    out.FixedAttribute("Volume", p.volume, 6);
    out.IntAttribute("Channels", p.channels);
    out.Close();
    out.Open("Video");
    out.FixedAttribute("AspectRatio", p.aspectRatio, 6);
    out.TimeAttribute("ImageDuration", p.imageDuration);
    out.OnOffAttribute("AspectCorrection", p.aspectCorrection);
    out.Close();
    out.Close();

    out.Open("Folders");
    for (const auto& [name, folder] :
         {std::pair{"Video", &p.videoFolder}, std::pair{"Audio", &p.audioFolder},
          std::pair{"Image", &p.imageFolder}}) {
        out.Open(name);
        out.Text(*folder);
        out.Close();
    }
    out.Close();

    out.Open("State");
    out.Open("Cursor");
    out.TimeAttribute("Start", GetCursorRange().start);
    out.TimeAttribute("Finish", GetCursorRange().end);
    out.Close();
    out.Open("View");
    out.TimeAttribute("Start", GetViewRange().start);
    out.TimeAttribute("Finish", GetViewRange().end);
    out.Close();
    out.Close();

    out.Open("Tracks");
    for (Track* track : TrackList()) {
        out.Open("Track");
        track->WriteXmlAttributes(out);
        if (SelectedTrack() == track) out.Attribute("Selected", "Yes");
        track->WriteXmlContent(out);
        out.Open("Sections");
        for (Section* section : track->Sections()) {
            out.Open("Section");
            section->WriteXmlAttributes(out);
            if (IsSelected(section)) out.Attribute("Selected", "Yes");
            section->WriteXmlContent(out);
            out.Close();
        }
        out.Close();
        out.Close();
    }
    out.Close();
    out.Close();
    p.version = ProjectFileVersion;
}

} // namespace

std::string ProjectToText() {
    // The text of the last save is the best guess of this one's size: the string grows once.
    static size_t lastSize = 0;
    std::string text;
    text.reserve(lastSize + lastSize / 16);
    {
        XmlText out(text);
        WriteProjectText(out);
    }
    lastSize = text.size();
    return text;
}

bool WriteProject(const std::wstring& path, bool savesProject) {
    // Written as it is made: the old file is replaced only when all of it is in the new one.
    try {
        Platform::AtomicFile file(path);
        std::string block;
        block.reserve(512 * 1024);
        XmlText out(block, [&file](std::string_view text) { file.Write(text); });
        WriteProjectText(out);
        out.Finish();
        file.Commit();
    } catch (...) {
        return false;
    }
    if (savesProject) SetModified(false);
    return true;
}

ProjectDocument::ProjectDocument(std::wstring path) : path_(std::move(path)) {
    // Only a regular file (or a link to one) is read; a FIFO, device or folder is refused at
    // once.
    read_ = RegularFile::ReadAll(PreparePath(path_.c_str()), bytes_);
    if (!read_) return;
    // A text made of blanks alone (a caption run holding one blank or a line feed) is content,
    // not formatting. Parsed where it lies: the document's texts point into `bytes_`.
    parsed_ = doc_.load_buffer_inplace(bytes_.data(), bytes_.size(),
                                       pugi::parse_default | pugi::parse_ws_pcdata_single,
                                       pugi::encoding_auto);
}

pugi::xml_node ProjectDocument::Root() const {
    return parsed_ ? doc_.child("ClipmereProject") : pugi::xml_node();
}

bool ReadProject(const std::wstring& path, ProjectState& state, LoadProgress* progress) {
    ProjectDocument document(path);
    return ReadProject(document, state, progress);
}

bool ReadProject(ProjectDocument& document, ProjectState& state, LoadProgress* progress) {
    state.Clear();
    UserInterfaceHost& host = UserInterface();
    const std::wstring& path = document.Path();
    if (!document.read_) {
        std::wstring reason = RegularFile::Problem(path);
        host.ShowError(L"File cannot be opened or does not contain a project.\n" +
                       FileNamePart(path) + (reason.empty() ? L"" : L"\n" + reason));
        return false;
    }
    if (!document.parsed_) {
        host.ShowError(L"File cannot be opened or does not contain a project.\n" +
                       FileNamePart(path));
        return false;
    }
    pugi::xml_node root = document.Root();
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
    ProjectFilesRelocated() = false;
    // Texts beyond any sensible size would keep the readers, the speech engine and the
    // caption fonts busy for minutes.
    if (BoundTexts(root)) p.loadErrorFlags |= LoadValueRepaired;

    if (pugi::xml_node settings = root.child("Settings")) {
        // The picture composer of the window (stopped, but kept between frames) reads these.
        Edits::Hold hold;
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
                DefaultMissingTrackVolume(t);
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
                        // A start read past the timeline's end comes in as the end itself, where
                        // the sections before it may still reach: it goes after them, as in the
                        // file, and KeepOnTimeline moves them all back in that order.
                        Ticks start = raw->Start();
                        if (start >= TimelineEnd && !track->Sections().empty())
                            start = std::max(start, track->Sections().back()->End());
                        track->InsertSection(std::move(section), start);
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
                if (KeepOnTimeline(*track, state.selectedSections))
                    p.loadErrorFlags |= LoadValueRepaired;
                ++i;
            }
        }
    } catch (...) {
        if (progress) progress->Finish();
        state.Clear();
        throw;
    }
    if (progress) progress->Finish();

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
