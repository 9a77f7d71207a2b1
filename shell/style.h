#pragma once
// Window schemes: "Default" is the Fusion style (painted in bands: platform/ui/bandedstyle.h)
// with its own palette; "Dark" and "Transparent" are the same style with palettes of ours. Any
// other name (the empty one included) is the default. UI thread only.
#include <QPalette>
#include <QString>

void ApplyScheme(const QString& name);
[[nodiscard]] QPalette SchemePalette(const QString& name);
