#pragma once
// The project file (".Clipmere"): an XML document holding the project settings, the last-used
// folders, the cursor and view ranges, and every track with its sections. WriteProject writes
// it (through a temporary file renamed over the target), ReadProject reads it into the project
// settings, new tracks and a ProjectState that the application applies.
//
// Sections write their own element through Section::WriteXmlAttributes and WriteXmlContent,
// printed as text as the project is walked (project/xmlout.h); reading goes through an open
// factory: each section kind registers a reader under its Type text, so kinds of higher
// libraries (pictures, captions, overlays, speech) plug in without this module linking them.
// The model registers its own kinds "Audio", "Overlay" and "Speech" itself; the picture kinds
// "Image" and "Video" are registered by InstallPictureSections (project/picturesection.h), so
// that a program reading audio projects links no picture code.
//
// UI thread only.
#include "project/selection.h"
#include "project/ticks.h"
#include "project/track.h"

#include <functional>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

class Section;

// The version this program writes.
inline constexpr const wchar_t* ProjectFileVersion = L"1.12";

// What ReadProject hands to the application.
struct ProjectState {
    std::vector<std::unique_ptr<Track>> tracks; // in file order
    Track* selectedTrack = nullptr;             // null when no Track carries Selected
    Ticks cursorStart = 0, cursorFinish = 0;
    Ticks viewStart = 0, viewFinish = 0;
    SectionList selectedSections; // held by the tracks above

    // Frees every track (and with them their sections) and empties the state.
    void Clear();
};

// The progress window of a load. ReadProject calls Start once (with the number of tracks),
// then SetProgress after every section element, and Finish when reading has stopped, before
// the report of repairs; SetProgress returns true when the user has pressed Cancel.
class LoadProgress {
public:
    virtual ~LoadProgress() = default;
    virtual void Start(double total) = 0;
    virtual bool SetProgress(double value) = 0;
    virtual void Finish() {}
};

// ---- The section factory ----

// Reads a section from its element (throws when it cannot).
using SectionReader = std::function<std::unique_ptr<Section>(pugi::xml_node element)>;
// Registers the reader of elements whose Type equals `type` exactly; a second registration of
// the same type replaces the first. A null reader removes the type.
void RegisterSectionKind(const std::wstring& type, SectionReader reader);
[[nodiscard]] bool IsSectionKindRegistered(const std::wstring& type);

// The section of the element's kind, or null: an unknown Type (or none) gives null without a
// message; a reader that throws gives null after "Section <Name> could not be created! ...".
[[nodiscard]] std::unique_ptr<Section> CreateSectionFromXml(pugi::xml_node element);

// A section list whose effects can be converted from the fractions 0..1 of early files. The
// effects library implements it on its lists; UpgradeFrom100 finds it on a section's list.
class LegacyEffectTimes {
public:
    virtual ~LegacyEffectTimes() = default;
    // Every effect's start becomes length x start + from, its finish from + length x finish,
    // and every point time t of its parameters from + length x t.
    virtual void ScaleEffectTimes(double length, double from) = 0;
};
// Converts a section read from a "1.00" file, whose graph and effect times were fractions.
void UpgradeFrom100(Section& section);

// ---- Bounds of what a project may hold ----

// The longest file name a section may name (the system's path limit, in bytes of UTF-8): a
// section naming a longer one is not created.
inline constexpr size_t MaxProjectPathBytes = 4096;
// The longest text a project value may hold (caption texts and fonts, names...), in bytes of
// UTF-8: longer ones are cut there and reported as a value out of range. Speech texts are kept
// whole.
inline constexpr size_t MaxProjectTextBytes = size_t(1) << 20;
// A text for a message: one longer than `limit` characters keeps its start and its end with
// "..." between them, so that a message about a long path still fits on the screen.
[[nodiscard]] std::wstring ShortenForMessage(const std::wstring& text, size_t limit = 160);

// ---- Reading and writing ----

// The whole document as text (UTF-8, two-space indentation); clears nothing.
[[nodiscard]] std::string ProjectToText();
// Writes the project to `path` through a temporary file in the same folder, renamed over the
// target when complete; when it saves the project (not a copy such as the auto-save) the
// project then counts as saved at its present undo position. False when writing fails (the old
// file and the modified state are then untouched).
bool WriteProject(const std::wstring& path, bool savesProject = true);
// Reads the project at `path` into the project settings and `state` (emptied first). False
// when the file cannot be read, holds no project, is of a newer version, or the load was
// cancelled; the reasons are shown through the host. Repairs of bad values do not stop the
// load: they are reported in one warning at the end. On false, or when an exception leaves,
// `state` is empty.
bool ReadProject(const std::wstring& path, ProjectState& state, LoadProgress* progress = nullptr);

// A project file read and parsed as ReadProject reads it, for a caller that looks at the
// document before the project is built from it (which section kinds it names): the file is read
// and parsed once. Nothing is shown here; ReadProject of the document reports what went wrong.
class ProjectDocument {
public:
    explicit ProjectDocument(std::wstring path);
    ProjectDocument(const ProjectDocument&) = delete;
    ProjectDocument& operator=(const ProjectDocument&) = delete;

    // Whether the file was read and is XML.
    [[nodiscard]] bool Parsed() const noexcept { return parsed_; }
    // The ClipmereProject element; null when the file could not be read, is not XML or holds
    // no project.
    [[nodiscard]] pugi::xml_node Root() const;
    [[nodiscard]] const std::wstring& Path() const noexcept { return path_; }

private:
    friend bool ReadProject(ProjectDocument& document, ProjectState& state, LoadProgress* progress);
    std::wstring path_;
    std::string bytes_;      // the file's text, which the document's texts point into
    pugi::xml_document doc_; // after bytes_, so destroyed before it
    bool read_ = false;
    bool parsed_ = false;
};
// ReadProject of a document read before. The document is used up: the load changes it.
bool ReadProject(ProjectDocument& document, ProjectState& state, LoadProgress* progress = nullptr);
