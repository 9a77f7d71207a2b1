#pragma once
// Shared pieces of the video effect tests (the temporary folder and tool check come from
// testsupport/): a shell runner, pictures made by ffmpeg, solid pictures, a record built as
// the video reader builds it, and picture comparison.
#include "platform/base/text.h"
#include "testsupport/support.h"
#include "videofx/videoeffect.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vfxtest {

using testsupport::HaveTool;
using testsupport::TempDir;
using testsupport::Tool;
using testsupport::ToolOutput;
using testsupport::Words;

// ImageMagick's convert with these arguments; `out` is the file it writes.
inline void Convert(std::vector<std::string> args, const std::string& out) {
    args.insert(args.begin(), "convert");
    args.push_back(out);
    Tool(args);
}

inline QImage Solid(int w, int h, uint32_t argbPremultiplied) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(argbPremultiplied);
    return image;
}

// A picture whose every pixel differs: opaque, colour from the position.
inline QImage Pattern(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, 0xFF000000u | (x * 7 % 256) << 16 | (y * 13 % 256) << 8 | 0x40);
    return image;
}

// The names of an effect's settings, in order.
inline std::vector<std::wstring> ParameterNames(const Fx::Effect& effect) {
    std::vector<std::wstring> names;
    for (const auto& p : effect.Parameters())
        names.push_back(p->Name());
    return names;
}

// A picture read from a file, in the effects' format.
inline QImage Load(const std::string& path) {
    QImage image(QString::fromStdString(path));
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// ImageMagick's picture of `input` under these operators, read back in the effects' format; it
// must have `size` when that is valid.
inline QImage Magick(const TempDir& dir, const std::string& input,
                     const std::vector<std::string>& operators, QSize size = {}) {
    const std::string out = dir.File("im.png");
    std::filesystem::remove(out);
    std::vector<std::string> args{input};
    args.insert(args.end(), operators.begin(), operators.end());
    Convert(args, out);
    const QImage image = Load(out);
    if (size.isValid()) {
        EXPECT_EQ(image.size(), size) << operators.front();
    }
    return image;
}

// The ffmpeg testsrc2 frame of that size (opaque), written as PNG into the folder.
inline std::string TestFrame(const TempDir& dir, int w, int h) {
    const std::string path = dir.File("testsrc2.png");
    Tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=1", "-frames:v",
          "1", path});
    return path;
}

// The ffmpeg testsrc2 frame of w x h in a private folder, as a file and as a picture, and
// ImageMagick's pictures of it.
struct ReferenceFrame {
    ReferenceFrame(int w, int h) : input(TestFrame(dir, w, h)), frame(Load(input)) {}
    // ImageMagick's picture of the frame under these operators, of the frame's size.
    [[nodiscard]] QImage Magick(const std::vector<std::string>& operators) const {
        return vfxtest::Magick(dir, input, operators, frame.size());
    }

    TempDir dir;
    std::string input;
    QImage frame;
};

// The largest difference of any byte of two pictures of one size (-1 when the sizes differ).
inline int MaxDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i)
            worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

// Runs one effect on a copy of `picture` as the video reader does (Top = Original = the
// picture, Back = `back`) and returns the record's result drawn onto a transparent output.
inline QImage RenderOnce(VideoEffect& effect, const QImage& picture, double time = 0,
                         QImage* back = nullptr) {
    QImage top = picture.copy();
    QImage empty = Solid(picture.width(), picture.height(), 0);
    Layers layers(&top, back ? back : &empty);
    effect.Render(layers, time);
    QImage out = Solid(picture.width(), picture.height(), 0);
    layers.DrawOnto(out, 1.0f);
    return out;
}

// Sets a parameter's only value (parameters that do not vary).
inline void Set(Fx::Effect& effect, const wchar_t* name, double value) {
    Param::Parameter* p = effect.FindParameter(name);
    ASSERT_NE(p, nullptr) << "no parameter";
    p->SetVarying(false);
    p->Points().front().value = value;
    p->InvalidateCache();
}

} // namespace vfxtest
