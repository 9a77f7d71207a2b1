#pragma once
// The application's services as the project model calls them. The shell installs its host at
// start (SetModelHost); until then, and in tests that install nothing, a quiet host answers:
// messages go nowhere, questions are answered Yes, the grid does not snap and no frames exist.
// Every operation is called on the UI thread.
#include "project/ticks.h"

#include <memory>
#include <string>

class Section;
class Track;
class SectionFrame;
class TrackHeader;

class ModelHost {
public:
    virtual ~ModelHost() = default;

    // Modal message boxes; AskYesNo returns 6 (Yes) or 7 (No), AskYesNoCancel also 2.
    virtual void ShowError(const std::wstring& text);
    virtual void ShowWarning(const std::wstring& text);
    virtual void ShowInformation(const std::wstring& text);
    virtual int AskYesNo(const std::wstring& text);
    virtual int AskYesNoCancel(const std::wstring& text);

    // The time snapped to the timeline grid when snapping is on, else unchanged.
    virtual Ticks SnapToGrid(Ticks t);

    // Captions of the Undo and Redo commands ("Undo " + name ...).
    virtual void SetUndoCaption(const std::wstring& name);
    virtual void SetRedoCaption(const std::wstring& name);

    // Frames of the timeline. Null means the section or track is shown nowhere.
    virtual std::unique_ptr<SectionFrame> CreateSectionFrame(Section& section);
    // `vertical` selects the header for row heights other than 35 px.
    virtual std::unique_ptr<TrackHeader> CreateTrackHeader(Track& track, bool vertical);
};

// Installs the host (not owned; null restores the quiet host).
void SetModelHost(ModelHost* host) noexcept;
[[nodiscard]] ModelHost& Host() noexcept;
