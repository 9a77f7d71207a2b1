// Hand-written project files for tests.
#include "testsupport/projectxml.h"

#include <cstdio>
#include <fstream>

namespace testsupport {

namespace {

// Seven decimals in fixed notation: 1.5 becomes "1.5000000". snprintf ends the text within the 32
// bytes whatever the value.
std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7f", s);
    return text;
}

} // namespace

// Names, types and file paths go in exactly as given, so they must already be valid XML text.
std::string ProjectXml(const std::vector<TrackXml>& tracks, double viewEnd) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ClipmereProject Version=\"1.12\">\n";
    // A viewEnd of 20 gives Finish="20.0000000"; 0 or less leaves out the whole State element.
    if (viewEnd > 0)
        xml += "  <State><Cursor Start=\"0\" Finish=\"0\"/><View Start=\"0\" Finish=\"" +
               Seconds(viewEnd) + "\"/></State>\n";
    xml += "  <Tracks>\n";
    for (const TrackXml& track : tracks) {
        xml += "    <Track Name=\"" + track.name + "\"><Sections>\n";
        for (const SectionXml& s : track.sections)
            xml += "      <Section Name=\"" + s.name + "\" Start=\"" + Seconds(s.start) +
                   "\" From=\"" + Seconds(s.from) + "\" To=\"" + Seconds(s.to) + "\" Type=\"" +
                   s.type + "\"><FileName>" + s.file + "</FileName></Section>\n";
        xml += "    </Sections></Track>\n";
    }
    xml += "  </Tracks>\n</ClipmereProject>\n";
    return xml;
}

void WriteProject(const std::string& path, const std::vector<TrackXml>& tracks, double viewEnd) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the file can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << ProjectXml(tracks, viewEnd);
}

} // namespace testsupport
