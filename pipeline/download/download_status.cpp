/*
 * Turns one transfer's byte and time counts into a bar fraction and a status text whose total,
 * speed and time-left parts appear only when the figures yield them.
 */
#include "pipeline/download/download_status.h"

#include "pipeline/common/size_format.h"
#include "pipeline/common/texts.h"

#include <cmath>

DownloadProgress downloadProgress(const DownloadFigures &f)
{
    // Cut to whole seconds: 1999999 microseconds count as 1, and anything under a second gives
    // speed 0 instead of a division by zero.
    const qint64 elapsedSeconds = f.elapsedMicros / 1000000;
    const qint64 transferred = f.receivedBytes - f.resumedFrom;
    const double speedMBps = elapsedSeconds >= 1 ? transferred / BytesPerMB / double(elapsedSeconds) : 0.0;
    const double remainingSeconds =
        speedMBps > 0 ? double(f.totalBytes - f.receivedBytes) / BytesPerMB / speedMBps : 0.0;

    DownloadProgress out;
    out.progress = f.totalBytes > 0 ? double(f.receivedBytes) / double(f.totalBytes) : 0.0;
    out.status = formatFixed(f.receivedBytes / BytesPerMB, 1) + texts::DownloadedMB;
    if (f.totalBytes > 0)
        out.status += QStringLiteral(" / ") + formatFixed(f.totalBytes / BytesPerMB, 1) + QStringLiteral(" MB");
    if (speedMBps > 0)
        out.status += QStringLiteral("\n") + texts::SpeedLead + formatFixed(speedMBps, 2) + QStringLiteral(" MB/s");
    // Zero without a speed, and once all bytes are received; negative if no total was announced.
    if (remainingSeconds > 0)
        out.status += QStringLiteral("\n") + texts::TimeLeftLead + formatTime(remainingSeconds);
    return out;
}
