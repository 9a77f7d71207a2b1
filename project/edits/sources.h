#pragma once
// The edits that follow a section's source file: a file changed on disk while the project is
// open, and a section given another file (Collect Files, Decode To Wave). A section's rate,
// channels, media length, routing and range follow its file, and playing readers read them, so
// each runs inside the engine's edit hold (project/edits/hold.h). None is an undo step: the file
// changed, not the project. UI thread only, under GlobalLock.
#include <string>
#include <vector>

class FileSection;

namespace Edits {

// Looks at the file of every section of every track; the sections whose files changed since
// they were read take in the file again (inside one hold, taken only when a file changed).
// Returns the changed sections' names, each as a line "\u2022 NAME".
[[nodiscard]] std::wstring CheckChangedSources();
// The sections' file becomes `path` (a copy of the same content); nothing else is read again.
void MoveSourceFiles(const std::vector<FileSection*>& sections, const std::wstring& path);
// The section's file becomes `path` (another file of the same sound) and the section takes in
// its facts.
void ReplaceSourceFile(FileSection& section, const std::wstring& path);

} // namespace Edits
