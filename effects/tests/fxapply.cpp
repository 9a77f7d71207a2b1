// cmfxapply: applies the "Effects" element of an XML file to a Wave file.
//   cmfxapply EFFECTS.xml IN.wav OUT.wav
// The root element of EFFECTS.xml holds the "Effects" element as a section element would; the
// section spans the whole input file. The output has the input's encoding.
#include "audiofile/formats/wave.h"
#include "effects/audioeffect.h"
#include "platform/base/text.h"

#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <vector>

namespace {

// The head of the chain: the frames of an open Wave file.
class WaveInput : public AudioEffect {
public:
    WaveInput(Wave& file, int channels, int rate)
        : AudioEffect(L"", 0, 0), file_(file), channels_(channels), rate_(rate) {}
    double Rate() override { return rate_; }
    int Channels() override { return channels_; }
    int Property() override { return -1; }
    int64_t Length() override { return file_.Length(); }
    int Read(float* buffer, int frames) override { return file_.Read(buffer, frames); }

private:
    Wave& file_;
    int channels_, rate_;
};

int Fail(const char* what) {
    std::fprintf(stderr, "cmfxapply: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Fail("usage: cmfxapply EFFECTS.xml IN.wav OUT.wav");
    pugi::xml_document doc;
    if (!doc.load_file(argv[1])) return Fail("cannot read the effects file");
    pugi::xml_node section = doc.document_element();

    Wave in;
    const std::wstring inPath = Text::FromUtf8(argv[2]);
    if (in.Open(inPath.c_str(), 0) != 0) return Fail("cannot open the input");
    std::unique_ptr<Bap::Format, void (*)(Bap::Format*)> format(in.NewFormat(), [](Bap::Format* f) {
        if (f) f->Release();
    });
    if (!format) return Fail("no input format");
    const int channels = format->Channels(), rate = format->Rate();
    const double seconds = static_cast<double>(in.Length()) / rate;

    AudioEffectsInterface list;
    list.LoadEffects(section, 0, seconds);
    WaveInput head(in, channels, rate);
    AudioEffect* last = list.BuildChain(&head, 0);

    Wave out;
    const std::wstring outPath = Text::FromUtf8(argv[3]);
    if (out.Create(outPath.c_str(), format.get()) != 0) return Fail("cannot create the output");
    std::vector<float> buffer(static_cast<size_t>(4096) * channels);
    for (;;) {
        const int r = last->Read(buffer.data(), 4096);
        if (r < 0) return Fail("read error");
        if (r == 0) break;
        if (out.Write(buffer.data(), r) < 0) return Fail("write error");
    }
    list.ReleaseEffects();
    if (out.CloseWrite() != 0) return Fail("cannot finish the output");
    in.CloseRead();
    return 0;
}
