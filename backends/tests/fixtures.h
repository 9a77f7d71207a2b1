#pragma once
// Helpers of the media backend tests (the temporary folder and the tool runner come from
// testsupport/): ffmpeg with its usual arguments, and whole-file reads.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "testsupport/support.h"

namespace fixtures {

namespace fs = std::filesystem;

using testsupport::HaveTool;
using testsupport::TempDir;
using testsupport::Tool;

inline std::wstring W(const fs::path& p) {
    return Text::FromUtf8(p.string());
}

// ffmpeg with the usual quiet, overwriting, single-threaded-output arguments in front.
inline int Ffmpeg(std::vector<std::string> args, const std::string& outFile = "/dev/null") {
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-nostdin", "-y"});
    return Tool(args, outFile);
}

inline std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string ReadText(const fs::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

} // namespace fixtures
