// Files made by sox and samples decoded by it.
#include "testsupport/sox.h"

#include "testsupport/support.h"

#include <fstream>

namespace testsupport {

std::string SoxFile(const std::filesystem::path& folder, const std::string& name,
                    const std::string& format, const std::string& effects, int* status,
                    std::string* output) {
    const std::string path = (folder / name).string();
    // sox takes a file's options in front of its name and the effects after the output file. The
    // path is pushed by itself so that blanks in it survive.
    auto args = Words({"sox", "-n"}, format);
    args.push_back(path);
    const std::string said = ToolOutput(Words(std::move(args), effects), status);
    if (output) *output = said;
    return path;
}

std::vector<float> SoxSamples(const std::string& path) {
    // The decoded copy lies beside the source and is removed again below. If sox writes none, the
    // first read fails and the result is empty.
    const std::string raw = path + ".f32";
    Tool({"sox", path, "-t", "f32", raw});
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        samples.push_back(v);
    in.close();
    std::filesystem::remove(raw);
    return samples;
}

} // namespace testsupport
