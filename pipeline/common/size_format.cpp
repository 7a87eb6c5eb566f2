#include "pipeline/common/size_format.h"

#include <cmath>

QString formatTime(double seconds)
{
    // Round first: rounding the remainder after taking the minutes could read "0 min 60s".
    const qint64 whole = std::llround(seconds);
    return QString::number(whole / 60) + QStringLiteral(" min ") + QString::number(whole % 60) + QStringLiteral("s");
}

QString formatFixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

QString formatSize(qint64 bytes)
{
    const double mb = bytes / BytesPerMB;
    if (mb < 1024.0)
        return formatFixed(mb, 1) + QStringLiteral(" MB");
    return formatFixed(mb / 1024.0, 2) + QStringLiteral(" GB");
}
