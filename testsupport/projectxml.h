#pragma once
// Project files that tests write by hand, as text: the program's own writer is under test
// elsewhere, so tests that need a project on disk do not lean on it.
//
//   testsupport::WriteProject(path, {{"One", {{"A", "Audio", wav, 1.0, 0.0, 6.0}}}}, 20);
#include <string>
#include <vector>

namespace testsupport {

// One section: its name, type ("Audio", "Video", "Image"...), medium, timeline start and the
// source range from..to, in seconds.
struct SectionXml {
    std::string name;
    std::string type;
    std::string file;
    double start = 0;
    double from = 0;
    double to = 0;
};

struct TrackXml {
    std::string name;
    std::vector<SectionXml> sections;
};

// The text of a project holding the tracks. With viewEnd above 0 it also holds a state: the
// edit marker at 0 and the view from 0 to viewEnd seconds.
std::string ProjectXml(const std::vector<TrackXml>& tracks, double viewEnd = 0);

// Writes ProjectXml to `path`.
void WriteProject(const std::string& path, const std::vector<TrackXml>& tracks, double viewEnd = 0);

} // namespace testsupport
