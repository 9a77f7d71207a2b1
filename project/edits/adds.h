#pragma once
// The add edits: media files (the add commands, drops, finished recordings) and single new
// sections (speech, overlays, captions) put into the tracks, with new tracks made on the way.
//
// The window makes the sections first (opening files, asking the user, showing warnings) and
// hands them over here; each operation is then one undo step that takes the engine's edit hold
// (project/edits/hold.h) around its change, so reader threads of a playing run never see a
// section list change under them. If nothing is added nothing is changed and no step is
// recorded. UI thread only, under GlobalLock.
#include "project/ticks.h"

#include <memory>
#include <string>
#include <vector>

class Section;
class Track;

namespace Edits {

// One file's parts: a picture or a sound alone, or a video's picture followed by its sound
// (which goes on the next row). A null part is one that could not be opened: it adds nothing,
// but its row is still taken (made when missing), as for a part that opened.
using FileParts = std::vector<std::unique_ptr<Section>>;

// Makes the files' parts one by one while they are placed, so that whatever opening a part
// shows (a warning, the error of a part that cannot be opened) comes with the parts before it
// already on the tracks. Called outside the edit hold, between placements.
class PartMaker {
public:
    virtual ~PartMaker() = default;
    // How many files there are.
    [[nodiscard]] virtual size_t Files() const = 0;
    // Starts file `index` (files are made in order).
    virtual void Begin(size_t index) = 0;
    // Whether the file started last has a part still to make.
    [[nodiscard]] virtual bool Pending() const = 0;
    // The file's next part; null when it could not be opened (nothing more of the file follows).
    virtual std::unique_ptr<Section> Next() = 0;
    // The step's caption once every file is made ("Add Audio" after a video brought its sound).
    [[nodiscard]] virtual std::wstring Caption() const = 0;
};

struct MediaAdd {
    // The files in order; a file without parts is skipped. Unused with a `maker`.
    std::vector<FileParts> files;
    // Makes the parts as they are placed instead (not owned).
    PartMaker* maker = nullptr;
    // The first part's row; null: a new track below the last. Later parts of a file take the
    // rows below it, with new tracks below the last as needed.
    Track* track = nullptr;
    // Where the first file starts. Below 0: at the edit marker when every part has room there,
    // else after the end of the first row; when a second part goes onto a row that exists,
    // never before that row's end.
    Ticks time = -1;
    // Each later file starts where the one before ends (its longest part); a file that could
    // not be opened "ends" where it was to start, which for a chosen start is the first row's
    // end, so the next file goes there. Otherwise each file is placed by `time` as the first
    // one.
    bool chain = false;
    // The step's caption ("Add Video", "Drop Files" ...); a maker's own caption wins.
    std::wstring caption;
};

// Adds the files' parts as one step: the selection becomes the added sections, the first
// part's track the selected one, and the view widens to show them. Sections pushed aside by an
// overlap move right. Each part is placed (under the hold) before the next is made. Returns the
// time after the last file's longest part (when the last file added nothing, where it was to
// start, as `chain` says).
Ticks AddMedia(MediaAdd add);

// Puts a new section at the end of the track (null: a new track below the last, in the same
// step) as one step ("Add Section"), selects it alone and widens the view to show it. Returns
// it, now owned by the track (null when `section` is null: nothing changes).
Section* AddSectionAtEnd(Track* track, std::unique_ptr<Section> section);

} // namespace Edits
