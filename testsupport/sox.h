#pragma once
// Files made by sox and samples decoded by it, for tests that check against sox.
//
//   testsupport::SoxFile(dir, "a.wav", "-r 8000 -c 2", "synth 1 sine 440")
//   testsupport::SoxSamples(path)
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Makes the file `name` in `folder` with "sox -n <format> <file> <effects>" (format and
// effects: fixed option text, split at blanks) and returns its path. `status` receives sox's
// exit status and `output` what it printed, when given.
std::string SoxFile(const std::filesystem::path& folder, const std::string& name,
                    const std::string& format, const std::string& effects, int* status = nullptr,
                    std::string* output = nullptr);

// Every sample of a file, interleaved, as 32-bit floats decoded by sox.
std::vector<float> SoxSamples(const std::string& path);

} // namespace testsupport
