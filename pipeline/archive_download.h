#pragma once
// Streams the archive from the direct link to disk, publishing the figures after each chunk.
#include "pipeline/download_status.h"
#include "pipeline/failure.h"

#include <QFile>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

class HttpGet;

class ArchiveDownload : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // wall clock in microseconds
    using OnChunk = std::function<void(const DownloadProgress &)>;
    using Done = std::function<void(std::optional<Failure>)>;

    // Chunks are gathered up to this size before they go to disk: few large writes.
    static constexpr qint64 WriteQueueBytes = 1024 * 1024;

    ArchiveDownload(Clock clock, QObject *parent = nullptr);
    ~ArchiveDownload() override;

    void start(const QString &directLink, const QString &archivePath, OnChunk onChunk, Done done);

private:
    void onHead(int status, qint64 contentLength);
    void onBody(const char *data, qint64 size);
    void onEnd(std::optional<QString> failure);
    bool flushQueue();
    void fail(const Failure &failure);
    void release();

    Clock m_clock;
    OnChunk m_onChunk;
    Done m_done;
    HttpGet *m_request = nullptr;
    QFile m_file;
    QByteArray m_queue;
    bool m_ended = false;
    std::int64_t m_startMicros = 0;
    DownloadFigures m_figures;
};
