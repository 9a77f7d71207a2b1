#pragma once
// Tracks: timeline rows that own their sections, kept in Start order and never overlapping,
// with mute, solo, volume and a header frame (created by the host, owned by the track). All
// tracks live in the global track list in display order, which is also the order pictures are
// layered in.
//
// UI thread under GlobalLock. Playback and fuse threads read tracks and their section lists
// while the UI thread waits; nothing here locks.
#include "project/modelonly.h"
#include "project/selection.h"
#include "project/ticks.h"
#include "project/timeline.h"
#include "project/xmlout.h"

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

class Section;
class TrackHeader;

class Track : public TrackBase {
public:
    // A new track named "Track " + TrackCounter (which then counts up).
    Track();
    // A track from its project element: name, mute, solo and volume. A volume text that is not
    // a number raises ConvertError.
    explicit Track(pugi::xml_node node);
    // Deletes every section and the header.
    ~Track() override;
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // The Track element in two parts, so that the project writer can add its Selected mark
    // and the sections: the attributes Name, Row, Sections and Length, then the Settings
    // child. WriteXml writes both into a pugixml element.
    void WriteXmlAttributes(XmlOut& out) const;
    void WriteXmlContent(XmlOut& out) const;
    void WriteXml(pugi::xml_node node) const;
    // Replaces the header when the row height asks for the other layout, re-attaches every
    // section and updates the header width (0x4).
    void RebuildFrame();

    [[nodiscard]] const std::wstring& GetName() const noexcept { return name_; }
    CLIPMERE_MODEL_ONLY void SetName(const std::wstring& name);
    [[nodiscard]] float GetVolume() const noexcept { return volume_; }
    CLIPMERE_MODEL_ONLY void SetVolume(float volume);
    [[nodiscard]] bool Mute() const noexcept { return mute_; }
    CLIPMERE_MODEL_ONLY void SetMute(bool mute);
    void ShowUnselected();
    void SetPeaks(const float* peaks, int count);
    [[nodiscard]] TrackHeader* Header() const noexcept { return header_.get(); }
    void ShowOptions();
    // Repaints the content area and lays out every section frame again.
    void Relayout() override;

    [[nodiscard]] const std::vector<Section*>& Sections() const noexcept { return sections_; }
    // Index of the first section whose End is strictly after the time; Sections().size()
    // when none.
    [[nodiscard]] size_t FindFirstEndingAfter(Ticks time) const noexcept;
    [[nodiscard]] Section* SectionEndingAfter(Ticks time) const noexcept;
    // Takes ownership. A negative start appends at the end of the track. A section inserted
    // inside another goes before it, and that one and every later one move right to the new
    // section's end; returns that push (0 when nothing moved). Sets 0x1, and 0x2 when pushed.
    CLIPMERE_MODEL_ONLY Ticks InsertSection(Section* section, Ticks start);
    CLIPMERE_MODEL_ONLY Ticks InsertSection(std::unique_ptr<Section> section, Ticks start);
    // Removes the section from the list (ownership goes back to the caller); 0x2 when the end
    // moved earlier.
    CLIPMERE_MODEL_ONLY void RemoveSection(Section* section);
    // Moves the first section ending after the time and every later one by the offset.
    CLIPMERE_MODEL_ONLY void ShiftSectionsFrom(Ticks time, Ticks offset);
    // When the section after the given one starts before the time, moves it and every later
    // one right by the difference and returns it; else 0.
    CLIPMERE_MODEL_ONLY Ticks PushSectionsAfter(Section* section, Ticks time);
    // End of the last section; 0 for an empty track.
    [[nodiscard]] Ticks GetEnd() const noexcept;

    int row = 0;   // row index, written by the main window on layout
    float top = 0; // the row's top in the track area, written by the main window on layout

private:
    std::vector<Section*> sections_; // owned
    bool mute_ = false;
    float volume_ = 1.0f;
    std::wstring name_; // kept here too, so a track shown nowhere keeps its name
    std::unique_ptr<TrackHeader> header_;
};

// ---- Track-wide state ----

// Every track in display order. The tracks in it are owned by it; a caller that takes a track
// out owns it until it deletes it or puts it back. Readers walk it, so it changes only through
// the functions below, which the edits call inside the hold (checked in checking builds).
[[nodiscard]] const std::vector<Track*>& TrackList() noexcept;
// Whether the track is in the track list (where readers reach it).
[[nodiscard]] bool InTrackList(const Track* track) noexcept;
// Puts the track into the list at `index` (past the end, or negative: last); the list owns it.
CLIPMERE_MODEL_ONLY void InsertIntoTrackList(Track* track, int index);
CLIPMERE_MODEL_ONLY void AppendTrack(Track* track);
// Takes the track out of the list (the caller owns it then); false when it was not listed.
CLIPMERE_MODEL_ONLY bool RemoveFromTrackList(Track* track);
// Room for `count` tracks, so that the next inserts cannot fail.
CLIPMERE_MODEL_ONLY void ReserveTrackList(size_t count);
// The tracks by row index, rebuilt by the main window on each layout.
[[nodiscard]] std::vector<Track*>& TrackRows() noexcept;
// Deletes every track of the list (sections included) and empties both lists.
CLIPMERE_MODEL_ONLY void DeleteAllTracks();

[[nodiscard]] Track* SelectedTrack() noexcept;
// Stores the track and switches its glow on (0x1); the interface switches the previous one
// off through ShowUnselected. Null selects none.
void SetSelectedTrack(Track* track);
[[nodiscard]] Track* SoloTrack() noexcept;
CLIPMERE_MODEL_ONLY void SetSoloTrack(Track* track);

extern int& TrackCounter;       // number for the next default name
extern int& TrackHeight;        // row height; 35 selects the compact header
extern float& TrackHeaderWidth; // width of the header column
// Rebuilds every header when the height changes.
void SetTrackHeight(int pixels);

// The greatest track end; 0 without tracks.
[[nodiscard]] Ticks GetProjectEnd();
// Where a dragged block [a, b] of selected sections may go on the track: the drag offset is
// limited to [low, high]. Of the gaps that hold the block (the last one ends with the
// timeline), the one whose nearer edge needs the smallest move wins; low > high when none
// holds it.
void FindFreeGap(const Track& track, Ticks a, Ticks b, Ticks& low, Ticks& high);

CLIPMERE_MODEL_ONLY void InitTrackUnit();
CLIPMERE_MODEL_ONLY void FreeTrackUnit();
