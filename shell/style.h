#pragma once
// Window schemes: "Default" is the Fusion style with its own palette; "Dark" and "Transparent"
// are Fusion with palettes of ours. Any other name (the empty one included) is the default.
// UI thread only.
#include <QPalette>
#include <QString>

void ApplyScheme(const QString& name);
[[nodiscard]] QPalette SchemePalette(const QString& name);
