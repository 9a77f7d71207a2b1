#pragma once
// The losses the readers of sections' files meet (stretches that could not be decoded, data that
// ends early), kept for the window and the fuse to say.
#include <cstdint>
#include <string>
#include <vector>

// A stretch of a file its reader could not decode (played as silence of its own length, so the
// rest keeps its time), or the end of its data before its stated length: what any reader of a
// section's file (peak scans, playing, fusing) met, in the order met.
struct SectionReadLoss {
    std::wstring file;
    bool earlyEnd = false; // the data ends here, else a damaged stretch
    bool unsure = false;   // the time of the sound after here is not sure (no stretch)
    double seconds = 0;    // where it starts, in the file's time
    double length = 0;     // its length in seconds (for an early end: what the file states past
                           // it, below 0 where the file is cut off and states no end)
};
// The number of losses met so far, a mark for ReadLossesSince.
[[nodiscard]] uint64_t ReadLossMark();
// The losses met since `mark` (the most recent few thousand are kept), oldest first; `mark`
// moves past them.
[[nodiscard]] std::vector<SectionReadLoss> ReadLossesSince(uint64_t& mark);
// The losses of one list by file, each file once (first met first): where its first loss
// starts and what was lost, in the program's words.
struct FileLossSummary {
    std::wstring file;
    double from = 0;        // the first loss's time
    int stretches = 0;      // damaged stretches
    double silent = 0;      // their length in all
    double endsAt = -1;     // where the data ends early, -1 when it does not
    double statedEnd = 0;   // the end the file states (below endsAt: the file is cut off)
    double unsureFrom = -1; // where the time of the sound stops being sure, -1 when it is
};
[[nodiscard]] std::vector<FileLossSummary> SummariseLosses(const std::vector<SectionReadLoss>& all);
// "2 damaged stretches (0.836 s in all) play as silence; the data ends at 0:06.000 ..."
[[nodiscard]] std::wstring DescribeLosses(const FileLossSummary& summary);
