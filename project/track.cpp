/*
 * Implements the timeline's tracks, the global list that owns them, and the selected and solo
 * tracks. A track owns its sections in start order without overlap; the searches, GetEnd and the
 * shifting functions depend on that order, and insertion keeps it by pushing later sections right.
 * Setters change the model field first and then the header, which may be absent. Changes to the
 * list, or to a track in it, must be made inside the hold because other threads read them; a track
 * not yet listed can be set up without it. RebuildFrame swaps header controls without touching the
 * order or times of the sections.
 */
#include "project/track.h"

#include "project/edits/hold.h"
#include "project/host.h"
#include "project/model.h"
#include "project/projectsettings.h"
#include "project/section.h"
#include "project/views.h"

#include <algorithm>

int& TrackCounter = Model().trackCounter;
int& TrackHeight = Model().trackHeight;
float& TrackHeaderWidth = Model().trackHeaderWidth;

namespace {
std::vector<Track*>& trackList = Model().trackList;
std::vector<Track*>& trackRows = Model().trackRows;
Track*& selectedTrack = Model().selectedTrack;
Track*& soloTrack = Model().soloTrack;
constexpr int CompactHeight = 35;

} // namespace

const std::vector<Track*>& TrackList() noexcept {
    return trackList;
}

// Compares addresses only and never looks into the track, so null or a track already taken out
// simply gives false.
bool InTrackList(const Track* track) noexcept {
    return std::find(trackList.begin(), trackList.end(), track) != trackList.end();
}

void InsertIntoTrackList(Track* track, int index) {
    CLIPMERE_REQUIRE_HOLD(true, "InsertIntoTrackList");
    // Index -1, or 7 in a list of three, means the end.
    const auto at =
        index < 0 || size_t(index) > trackList.size() ? trackList.size() : size_t(index);
    trackList.insert(trackList.begin() + static_cast<std::ptrdiff_t>(at), track);
}

void AppendTrack(Track* track) {
    InsertIntoTrackList(track, -1);
}

bool RemoveFromTrackList(Track* track) {
    const auto it = std::find(trackList.begin(), trackList.end(), track);
    if (it == trackList.end()) return false;
    CLIPMERE_REQUIRE_HOLD(true, "RemoveFromTrackList");
    trackList.erase(it);
    return true;
}

void ReserveTrackList(size_t count) {
    // Growing moves the array that readers walk, so only a call that really grows needs the hold.
    if (count <= trackList.capacity()) return;
    CLIPMERE_REQUIRE_HOLD(true, "ReserveTrackList");
    trackList.reserve(count);
}
std::vector<Track*>& TrackRows() noexcept {
    return trackRows;
}

void DeleteAllTracks() {
    CLIPMERE_REQUIRE_HOLD(!trackList.empty(), "DeleteAllTracks");
    std::vector<Track*> tracks;
    // The list is emptied before the first delete, so code run by the destructors finds no
    // half-deleted track in it, and InTrackList is already false for the tracks being destroyed.
    // The row list holds the same pointers and must be emptied too.
    tracks.swap(trackList);
    trackRows.clear();
    for (Track* t : tracks)
        delete t;
}

Track::Track() {
    // The header is created before the name is set, so that SetName can pass the name on to it.
    RebuildFrame();
    SetName(L"Track " + IntToText(TrackCounter));
    ++TrackCounter;
}

Track::Track(pugi::xml_node node) {
    // The strict volume is read first: a track that fails to load must not have become the
    // solo track.
    pugi::xml_node settings = node.child("Settings");
    const float volume =
        static_cast<float>(TextToFloat(ReadChildAttribute(settings, "Volume", "Value")));
    RebuildFrame();
    SetName(ReadAttribute(node, "Name"));
    mute_ = ReadChildBoolAttribute(settings, "Buttons", "Mute");
    // Solo wins over mute: an element with both on loads as solo and unmuted. SetSoloTrack
    // replaces any earlier solo track, so of several marked elements the last one loaded keeps it.
    if (ReadChildBoolAttribute(settings, "Buttons", "Solo")) {
        SetSoloTrack(this);
        mute_ = false;
    }
    // RebuildFrame ran while the fields still had their defaults, and mute and volume are stored
    // here without their setters, so the header is updated by hand.
    if (header_) header_->SetMutePressed(mute_);
    volume_ = volume;
    if (header_) header_->SetVolumePercent(volume_ * 100);
}

Track::~Track() {
    // Each section leaves the list in its destructor (Section::Detach).
    while (!sections_.empty())
        delete sections_.back();
    header_.reset();
    // Cleared so that the globals never point at a deleted track. Written directly, this runs no
    // hold check and sets no ChangeFlags bit.
    if (soloTrack == this) soloTrack = nullptr;
    if (selectedTrack == this) selectedTrack = nullptr;
}

// Of these attributes the loading constructor takes only the name; row, section count and length
// are derived values there. Row is whatever the last layout wrote.
void Track::WriteXmlAttributes(XmlOut& out) const {
    out.Attribute("Name", name_);
    out.IntAttribute("Row", row);
    out.IntAttribute("Sections", static_cast<int>(sections_.size()));
    out.TimeAttribute("Length", GetEnd());
}

void Track::WriteXmlContent(XmlOut& out) const {
    out.Open("Settings");
    out.Open("Buttons");
    out.OnOffAttribute("Mute", mute_);
    // Solo is not a field of the track but a comparison with the one global pointer, so at most
    // one track is written as solo.
    out.OnOffAttribute("Solo", soloTrack == this);
    out.Close();
    out.Open("Volume");
    out.FixedAttribute("Value", volume_, 4);
    out.Close();
    out.Close();
}

void Track::WriteXml(pugi::xml_node node) const {
    XmlNodeOut out(node);
    WriteXmlAttributes(out);
    WriteXmlContent(out);
}

void Track::RebuildFrame() {
    // The header is part of the test, so a track for which the host gave none asks again on the
    // next call, even at an unchanged height.
    if (height == static_cast<float>(TrackHeight) && header_) return;
    // Holds a replaced header until the end of the section loop. Going from 35 to 70 or back moves
    // the header here and creates another; going from 70 to 90 keeps the present one and changes
    // only the height.
    std::unique_ptr<TrackHeader> old;
    // Switching to or from the compact layout needs the other header class.
    if (TrackHeight == CompactHeight || height == static_cast<float>(CompactHeight))
        old = std::move(header_);
    if (!header_) {
        header_ = UserInterface().CreateTrackHeader(*this, TrackHeight != CompactHeight);
        if (header_) {
            // A new header knows nothing of the track, so the whole visible state is handed over.
            header_->SetSelected(selectedTrack == this);
            header_->SetTitle(name_);
            header_->SetMutePressed(mute_);
            header_->SetSoloPressed(soloTrack == this);
            header_->SetVolumePercent(volume_ * 100);
        }
    }
    height = static_cast<float>(TrackHeight);
    // Only the frames move to the new header: the sections keep their track and place, which
    // the readers of a playing run read meanwhile.
    for (Section* s : sections_)
        s->PlaceFrame();
    // The old header may go only now, after every section has been told to place its frame again.
    old.reset();
    if (header_ && header_->HeaderWidth() != TrackHeaderWidth) {
        TrackHeaderWidth = header_->HeaderWidth();
        ChangeFlags |= ChangeHeaderWidth;
    }
}

// SetName, SetVolume and SetMute share one pattern: an equal value returns before the hold check,
// so setting what is already there is allowed outside the hold.
void Track::SetName(const std::wstring& name) {
    if (name == name_) return;
    CLIPMERE_REQUIRE_HOLD(InTrackList(this), "Track::SetName");
    name_ = name;
    if (header_) {
        header_->SetTitle(name);
        header_->RefreshTitle();
    }
}

void Track::SetVolume(float volume) {
    if (volume == volume_) return;
    CLIPMERE_REQUIRE_HOLD(InTrackList(this), "Track::SetVolume");
    volume_ = volume;
    if (header_) header_->SetVolumePercent(volume * 100);
}

void Track::SetMute(bool mute) {
    if (mute == mute_) return;
    CLIPMERE_REQUIRE_HOLD(InTrackList(this), "Track::SetMute");
    mute_ = mute;
    if (header_) header_->SetMutePressed(mute);
}

void Track::ShowUnselected() {
    if (header_) header_->SetSelected(false);
}

void Track::SetPeaks(const float* peaks, int count) {
    if (header_) header_->SetPeaks(peaks, count);
}

void Track::ShowOptions() {
    if (header_) header_->TrackOptions();
}

void Track::Relayout() {
    if (header_) header_->InvalidateContent();
    for (Section* s : sections_)
        s->UpdateFrame();
}

size_t Track::FindFirstEndingAfter(Ticks time) const noexcept {
    // The comparison is strict: with sections 0 .. 10 s and 10 .. 20 s, time 10 s gives index 1,
    // so a section inserted exactly at a boundary goes between the two.
    for (size_t i = 0; i < sections_.size(); ++i)
        if (sections_[i]->End() > time) return i;
    return sections_.size();
}

Section* Track::SectionEndingAfter(Ticks time) const noexcept {
    const size_t i = FindFirstEndingAfter(time);
    return i < sections_.size() ? sections_[i] : nullptr;
}

Ticks Track::InsertSection(std::unique_ptr<Section> section, Ticks start) {
    return InsertSection(section.release(), start);
}

Ticks Track::InsertSection(Section* section, Ticks start) {
    CLIPMERE_REQUIRE_HOLD(InTrackList(this), "Track::InsertSection");
    uint32_t flags = ChangeSelection | ChangeViewSpan;
    Ticks push = 0;
    if (start < 0) {
        start = GetEnd();
        sections_.push_back(section);
    } else {
        // Sections are in Start order and never overlap, so their ends never decrease: a section
        // at or after the last end goes last without a search (a project load adds every
        // section that way).
        const size_t position = sections_.empty() || sections_.back()->End() <= start
                                    ? sections_.size()
                                    : FindFirstEndingAfter(start);
        const bool last = position == sections_.size();
        sections_.insert(sections_.begin() + static_cast<std::ptrdiff_t>(position), section);
        if (last) {
            flags &= ~ChangeViewSpan;
        } else {
            const Section* next = sections_[position + 1];
            // With sections 0 .. 10 s and 10 .. 20 s, a 5 s section inserted at 12 s goes before
            // the second one; the overlap is 12 + 5 - 10 = 7 s, so the second moves to 17 .. 27 s
            // and 7 s is returned.
            const Ticks overlap = start + section->TimelineLength() - next->Start();
            if (overlap > 0) {
                ShiftSectionsFrom(start, overlap);
                push = overlap;
            } else {
                flags &= ~ChangeViewSpan;
            }
        }
    }
    // Comes last because the shift above may have moved the new section as well, since it is
    // already in the list; the wanted start is handed over here.
    section->AttachToTrack(*this, start);
    ChangeFlags |= flags;
    return push;
}

void Track::RemoveSection(Section* section) {
    CLIPMERE_REQUIRE_HOLD(InTrackList(this), "Track::RemoveSection");
    // Read before the erase for the comparison below. Later sections stay where they are, so
    // removing one from the middle leaves a gap and the same end.
    const Ticks oldEnd = GetEnd();
    // A section is in the list once; looked for from the end, where the track's destructor
    // takes them (a whole list goes in linear time).
    const auto it = std::find(sections_.rbegin(), sections_.rend(), section);
    // base() of a reverse iterator points one element past it, so it is advanced first to make
    // erase hit the section found.
    if (it != sections_.rend()) sections_.erase(std::next(it).base());
    if (GetEnd() < oldEnd) ChangeFlags |= ChangeViewSpan;
}

void Track::ShiftSectionsFrom(Ticks time, Ticks offset) {
    if (offset == 0) return;
    CLIPMERE_REQUIRE_HOLD(InTrackList(this), "Track::ShiftSectionsFrom");
    // The first index is looked up once, before anything moves. All later sections take the same
    // offset, so their gaps and order stay. A negative offset is not checked against the section
    // before; the caller must know there is room.
    for (size_t i = FindFirstEndingAfter(time); i < sections_.size(); ++i)
        sections_[i]->SetStart(sections_[i]->Start() + offset);
}

Ticks Track::PushSectionsAfter(Section* section, Ticks time) {
    const auto it = std::find(sections_.begin(), sections_.end(), section);
    if (it == sections_.end() || it + 1 == sections_.end()) return 0;
    const Ticks difference = time - (*(it + 1))->Start();
    if (difference <= 0) return 0;
    CLIPMERE_REQUIRE_HOLD(InTrackList(this), "Track::PushSectionsAfter");
    // Every later section moves by the full difference, even where a gap could have absorbed it:
    // next start 10 s and time 12 s moves them all by 2 s.
    for (auto j = it + 1; j != sections_.end(); ++j)
        (*j)->SetStart((*j)->Start() + difference);
    return difference;
}

Ticks Track::GetEnd() const noexcept {
    return sections_.empty() ? 0 : sections_.back()->End();
}

Track* SelectedTrack() noexcept {
    return selectedTrack;
}

void SetSelectedTrack(Track* track) {
    if (track == selectedTrack) return;
    selectedTrack = track;
    if (track && track->Header()) track->Header()->SetSelected(true);
    ChangeFlags |= ChangeSelection;
}

Track* SoloTrack() noexcept {
    return soloTrack;
}

void SetSoloTrack(Track* track) {
    if (track == soloTrack) return;
    CLIPMERE_REQUIRE_HOLD(true, "SetSoloTrack");
    // The previous solo track's header is used here, so the pointer must be null or a live track;
    // the destructor of Track sees to that.
    if (soloTrack && soloTrack->Header()) soloTrack->Header()->SetSoloPressed(false);
    soloTrack = track;
    if (track && track->Header()) track->Header()->SetSoloPressed(true);
}

void SetTrackHeight(int pixels) {
    if (pixels == TrackHeight) return;
    // Stored before the loop because RebuildFrame compares each track's own height, still the old
    // one, with this value. Tracks outside the list keep their frame until their next
    // RebuildFrame.
    TrackHeight = pixels;
    for (Track* t : trackList)
        t->RebuildFrame();
}

Ticks GetProjectEnd() {
    Ticks end = 0;
    for (const Track* t : trackList)
        end = std::max(end, t->GetEnd());
    return end;
}

void FindFreeGap(const Track& track, Ticks a, Ticks b, Ticks& low, Ticks& high) {
    // After the last section the block may go as far as keeps its end on the timeline.
    if (track.GetEnd() == 0) {
        low = -a;
        high = TimelineEnd - b;
        return;
    }
    // A low above high stands for "no gap found" and remains if no candidate fits.
    low = 1;
    high = -1;
    // Squares of tick distances reach about 7.6e26, far beyond int64, so they are compared as
    // doubles.
    double best = static_cast<double>(TimelineEnd) * static_cast<double>(TimelineEnd);
    Ticks previousEnd = 0;
    const Ticks span = b - a;
    // A gap from `from` to `to` is a candidate only when the block fits in it.
    auto consider = [&](Ticks from, Ticks to) {
        // The room is how far the block can slide inside the gap. For a block at 30 .. 40 s and a
        // gap of 28 .. 45 s it is 7 s, so the offsets run from -2 s to 5 s and the smaller move, 2
        // s, is what competes with other gaps. Room 0 is an exact fit with low equal to high.
        const Ticks room = to - from - span;
        if (room < 0) return;
        const Ticks d1 = from - a;
        const Ticks d2 = d1 + room;
        const double distance = std::min(static_cast<double>(d1) * static_cast<double>(d1),
                                         static_cast<double>(d2) * static_cast<double>(d2));
        if (distance < best) {
            best = distance;
            low = d1;
            high = d2;
        }
    };
    for (const Section* s : track.Sections()) {
        // Selected sections travel with the block, so the space they occupy counts as free:
        // previousEnd is left alone and the gap runs on across them.
        if (IsSelected(s)) continue;
        consider(previousEnd, s->Start());
        previousEnd = s->End();
    }
    // The space after the last section ends with the timeline: too short for the block, it
    // leaves the choice to the gaps before.
    consider(previousEnd, TimelineEnd);
}

void InitTrackUnit() {
    CLIPMERE_REQUIRE_HOLD(!trackList.empty(), "InitTrackUnit");
    // Only the pointers are dropped here and in FreeTrackUnit; deleting the tracks is the work of
    // DeleteAllTracks.
    trackList.clear();
    trackRows.clear();
    SetViewRange(0, DefaultViewLength);
}

void FreeTrackUnit() {
    // Swapping with an empty temporary also gives back the vector's memory, which clear() would
    // keep.
    std::vector<Track*>().swap(trackList);
    std::vector<Track*>().swap(trackRows);
}
