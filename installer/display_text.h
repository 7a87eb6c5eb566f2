#pragma once
// Pure functions that turn installer state into the screen's texts.
#include "pipeline/disk/path_rules.h"

#include <QString>
#include <QStringList>

namespace display {

// Shortened base folder: "...", the separator and the last three components when longer.
QString formatPath(const QString &path, paths::Style style);
// Paths over 40 UTF-16 units: the first three characters, ".../" and the base name.
QString checkLengthPath(const QString &path);
// Line `index` (0-based) of the status text; trimmed unless it is the first line.
QString statusLine(const QString &status, int index);
// Progress written with one decimal and "%": 0.4253 reads 42.5%.
QString percentText(double progress);

enum class Card { Setup, Progress, Success };
Card cardFor(bool isDownloading, bool isExtracting, bool runUnderway, const QString &status);

} // namespace display
