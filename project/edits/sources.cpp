#include "project/edits/sources.h"

#include "project/edits/hold.h"
#include "project/filesection.h"
#include "project/section.h"
#include "project/track.h"

namespace Edits {

std::wstring CheckChangedSources() {
    // Looking at the dates changes nothing: the hold, which makes the readers of a playing run
    // open their sections again, is taken only when a file changed.
    std::vector<Section*> changed;
    for (Track* t : TrackList())
        for (Section* s : t->Sections())
            if (s->SourceDateChanged()) changed.push_back(s);
    if (changed.empty()) return {};
    std::wstring names;
    Hold hold;
    for (Section* s : changed)
        if (s->CheckFileChanged()) names += L"\u2022 " + s->Name() + L"\n";
    return names;
}

void MoveSourceFiles(const std::vector<FileSection*>& sections, const std::wstring& path) {
    Hold hold;
    for (FileSection* s : sections)
        s->SetFileName(path);
}

void ReplaceSourceFile(FileSection& section, const std::wstring& path) {
    Hold hold;
    section.SetFileName(path);
    section.CheckFileChanged();
}

} // namespace Edits
