#pragma once
// What the audiotool tests share: a program run with its exit status and output collected, and
// audiotool's "info" answer as name=value pairs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/support.h"

namespace audiotooltest {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a program with its arguments (no shell), collecting its exit status and output.
inline Result Exec(const std::vector<std::string>& args) {
    const testsupport::TempDir dir("clipmere-tool-run");
    Result r;
    r.status = testsupport::Tool(args, dir.File("out"), dir.File("err"));
    r.out = ReadText(dir.File("out"));
    r.err = ReadText(dir.File("err"));
    return r;
}

// Runs audiotool with the arguments.
inline Result Tool(std::vector<std::string> args) {
    args.insert(args.begin(), AUDIOTOOL_PATH);
    return Exec(args);
}

// What "audiotool info" says of a file, by name.
inline std::map<std::string, std::string> Info(const std::string& file) {
    Result r = Tool({"info", file});
    EXPECT_EQ(r.status, 0) << file << ": " << r.err;
    std::map<std::string, std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

} // namespace audiotooltest
