#pragma once
// The settings dialogs of sections as the model uses them: what every one shows and what those
// of sections with a source range and a speed add. The host makes each kind's dialog (see
// project/host.h); the kinds declare theirs beside their section.
#include <cstdint>
#include <string>

class SectionOptionsDialog {
public:
    virtual ~SectionOptionsDialog() = default;
    // Shows the dialog modally; 1 for OK.
    virtual int Run() = 0;
    // The fields after OK.
    virtual std::wstring Title() = 0;
    virtual uint32_t Colour() = 0;
};

// The dialog of a section with a source range and a speed (its fields: ReadRangeOptions in
// project/section.h).
class RangeOptionsDialog : public SectionOptionsDialog {
public:
    virtual double SpeedPercent() = 0;
    virtual std::wstring FromText() = 0;
    virtual std::wstring ToText() = 0;
};
