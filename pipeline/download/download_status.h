#pragma once
// Figures of one download and the status text built from them after every chunk.
#include "pipeline/common/size_format.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdint>

// The wall clock in microseconds, as the figures of a download count time.
inline std::int64_t systemClockMicros()
{
    using namespace std::chrono;
    return std::int64_t(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

struct DownloadFigures {
    qint64 totalBytes = 0;    // announced length of the whole archive, 0 when none
    qint64 receivedBytes = 0; // on disk so far, earlier transfers included
    qint64 resumedFrom = 0;   // what was on disk when this transfer started
    qint64 elapsedMicros = 0; // wall clock since this transfer's start
};

struct DownloadProgress {
    double progress = 0.0; // fraction for the bar; 0 without a total
    QString status;        // one to three lines
};

// Speed and time left count the bytes of this transfer only, not what was already on disk.
DownloadProgress downloadProgress(const DownloadFigures &figures);
