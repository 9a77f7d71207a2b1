#pragma once
// The program's emblem, the one picture the editor's windows and the installer show for it: a
// play sign on a blue tile over a row of sound bars.
//
// UI thread only (pixmaps need the application object).
#include <QPixmap>

// The emblem `size` pixels square, on a transparent ground.
[[nodiscard]] QPixmap ProgramEmblem(int size);
