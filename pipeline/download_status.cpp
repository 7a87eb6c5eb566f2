/*
 * Turns a download's byte counts and elapsed time into a bar fraction and Romanian status text,
 * keeping no state between calls.
 */
#include "pipeline/download_status.h"

#include "pipeline/fixed_decimal.h"

#include <cmath>

namespace {
constexpr double BytesPerMB = 1024.0 * 1024.0;
}

QString formatTime(double seconds)
{
    // Round first: rounding the remainder after taking the minutes could read "0 min 60s".
    const qint64 whole = std::llround(seconds);
    // Minutes are not split into hours: 3700 seconds reads "61 min 40s".
    return QString::number(whole / 60) + QStringLiteral(" min ") + QString::number(whole % 60) + QStringLiteral("s");
}

DownloadProgress downloadProgress(const DownloadFigures &f)
{
    // Cut to whole seconds, so 1.9 s counts as 1; below one second the speed stays 0, which avoids
    // a division by zero and leaves out the speed and time lines.
    const qint64 elapsedSeconds = f.elapsedMicros / 1000000;
    const double speedMBps = elapsedSeconds >= 1 ? f.receivedBytes / 1024.0 / 1024.0 / double(elapsedSeconds) : 0.0;
    // 100 MB in all with 40 received at 2 MB/s gives 30 s.
    const double remainingSeconds =
        speedMBps > 0 ? double(f.totalBytes - f.receivedBytes) / 1024.0 / 1024.0 / speedMBps : 0.0;

    DownloadProgress out;
    out.progress = f.totalBytes > 0 ? double(f.receivedBytes) / double(f.totalBytes) : 0.0;
    out.status = formatFixed(f.receivedBytes / BytesPerMB, 1) + QStringLiteral(" MB descărcat");
    if (f.totalBytes > 0)
        out.status += QStringLiteral(" / ") + formatFixed(f.totalBytes / BytesPerMB, 1) + QStringLiteral(" MB");
    if (speedMBps > 0)
        out.status += QStringLiteral("\nViteză descărcare: ") + formatFixed(speedMBps, 2) + QStringLiteral(" MB/s");
    // Without an announced total the estimate is zero or negative, so this line is dropped.
    if (remainingSeconds > 0)
        out.status += QStringLiteral("\nTimp estimat rămas: ") + formatTime(remainingSeconds);
    return out;
}
