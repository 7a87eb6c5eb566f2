#pragma once
// Times, sizes and numbers as the installer writes them in its texts.
#include <QString>
#include <QtGlobal>

// The installer's megabyte: MiB, as its texts name "MB".
inline constexpr double BytesPerMB = 1024.0 * 1024.0;

// m " min " s "s", seconds rounded to whole first, so 59.6 reads 1 min 0s.
QString formatTime(double seconds);
// A number with a fixed count of decimals, "." as the point, rounded from the exact value.
QString formatFixed(double value, int decimals);
// A size for messages: "512.0 MB", or "1.50 GB" from 1024 MB on.
QString formatSize(qint64 bytes);
