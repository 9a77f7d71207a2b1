// libFuzzer target for the Wave reader: every input is written to a file and opened with a
// metadata container and a host that always goes on, then read to its end and sought.
// Build and run: audiofile/tests/fuzz/run-wave-fuzzer.sh [seconds]
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audiofile/formats/wave.h"
#include "audiofile/tests/audio_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/clipmere-wave-fuzz-" + std::to_string(getpid()) + ".wav";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    fixtures::TestMetadata meta;
    meta.Get(Bap::MetaKey::CueList, 1);
    fixtures::TestHost host(Bap::AskGoOn);
    Wave w;
    w.Init(&meta, &host);
    std::wstring wpath(path.begin(), path.end());
    if (w.Open(wpath.c_str(), 0) == 0) {
        Bbase::Owned<Bap::Format> format(w.NewFormat());
        int ch = format ? format->Channels() : 1;
        std::vector<float> buf(size_t(4096) * size_t(ch > 0 ? ch : 1));
        for (int i = 0; i < 64 && w.Read(buf.data(), 4096) > 0; ++i) {
        }
        w.Seek(w.Length() / 2);
        w.Read(buf.data(), 100);
        w.CloseRead();
    }
    return 0;
}
