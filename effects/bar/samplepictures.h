#pragma once
// The small pictures the effect bar's tiles show: three pairs of sample pictures (the picture
// an effect processes and the picture underneath it) and the picture of every audio tile. They
// are drawn once, on first use, 64 x 64, ARGB32 premultiplied. Any thread: the pictures are
// made under a lock and then only read.
#include <QImage>
#include <QString>

// "Shapes1" .. "Shapes4", "Photo1", "Photo2" or "Audio"; an empty picture for another name.
[[nodiscard]] const QImage& SamplePicture(const QString& name);

// Side of every sample picture and of the shown picture of a tile.
inline constexpr int kSampleSide = 64;
