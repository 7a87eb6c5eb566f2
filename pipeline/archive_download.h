#pragma once
// Streams the archive from the direct link to disk, publishing the figures after each chunk.
#include "pipeline/download_status.h"
#include "pipeline/failure.h"

#include <QFile>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

class ArchiveDownload : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // wall clock in microseconds
    using OnChunk = std::function<void(const DownloadProgress &)>;
    using Done = std::function<void(std::optional<Failure>)>;

    // The network hands over at most this much per read, so memory stays flat however big the file.
    static constexpr qint64 ReadBufferBytes = 1024 * 1024;

    ArchiveDownload(Clock clock, QObject *parent = nullptr);
    ~ArchiveDownload() override;

    void start(const QString &directLink, const QString &archivePath, OnChunk onChunk, Done done);

private:
    void onReadyRead();
    void onFinished();
    bool acceptResponse();
    void fail(const Failure &failure);
    void release();

    Clock m_clock;
    OnChunk m_onChunk;
    Done m_done;
    QNetworkAccessManager *m_client = nullptr;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    bool m_accepted = false;
    bool m_ended = false;
    std::int64_t m_startMicros = 0;
    DownloadFigures m_figures;
    QByteArray m_buffer;
};
