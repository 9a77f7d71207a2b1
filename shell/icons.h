#pragma once
// The tool bar's 24 px pictures, drawn with QPainter so the program carries no image files.
// UI thread only (QPixmap).
#include <QColor>
#include <QIcon>
#include <QString>

// The picture for a tool bar caption ("Open", "Save", "Audio", "Play" ...); empty for others.
[[nodiscard]] QIcon ToolIcon(const QString& name, const QColor& ink = QColor(40, 44, 52));
// The program's own picture: a rounded blue badge with a white play mark and a wave.
[[nodiscard]] QIcon ProgramIcon();
