#pragma once
// Figures of one download and the status text built from them after every chunk.
#include <QString>
#include <QtGlobal>

struct DownloadFigures {
    qint64 totalBytes = 0;     // announced length, 0 when none
    qint64 receivedBytes = 0;  // handed to the archive file so far
    qint64 elapsedMicros = 0;  // wall clock since the start
};

struct DownloadProgress {
    double progress = 0.0; // fraction for the bar; 0 without a total
    QString status;        // one to three lines
};

// m " min " s "s", seconds rounded to whole first, so 59.6 reads 1 min 0s.
QString formatTime(double seconds);

DownloadProgress downloadProgress(const DownloadFigures &figures);
