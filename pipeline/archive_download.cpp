#include "pipeline/archive_download.h"

#include "pipeline/http_get.h"

ArchiveDownload::ArchiveDownload(Clock clock, QObject *parent) : QObject(parent), m_clock(std::move(clock)) {}

ArchiveDownload::~ArchiveDownload() { release(); }

void ArchiveDownload::start(const QString &directLink, const QString &archivePath, OnChunk onChunk, Done done)
{
    m_onChunk = std::move(onChunk);
    m_done = std::move(done);
    m_file.setFileName(archivePath);
    const QUrl url(directLink, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        // Reported on the next turn, like every other answer of the step.
        QMetaObject::invokeMethod(this, [this, directLink] {
            fail(Failure::raised(QStringLiteral("Invalid download link: ") + directLink));
        }, Qt::QueuedConnection);
        return;
    }
    m_request = new HttpGet(this);
    m_request->onHead = [this](const HttpGet::Head &head) { onHead(head.status, head.contentLength); };
    m_request->onBody = [this](const char *data, qint64 size) { onBody(data, size); };
    m_request->onEnd = [this](std::optional<QString> failure) { onEnd(std::move(failure)); };
    m_request->get(url);
}

void ArchiveDownload::onHead(int status, qint64 contentLength)
{
    if (status != 200) {
        // The archive file is not opened: an archive from an earlier run stays as it was.
        fail(Failure::http(QStringLiteral("Failed to download file (Status %1)").arg(status)));
        return;
    }
    m_figures.totalBytes = contentLength > 0 ? contentLength : 0;
    m_figures.receivedBytes = 0;
    m_startMicros = m_clock();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fail(Failure::platform(m_file.errorString()));
        return;
    }
    m_queue.reserve(WriteQueueBytes);
}

void ArchiveDownload::onBody(const char *data, qint64 size)
{
    if (m_ended || size <= 0)
        return;
    m_queue.append(data, size);
    if (m_queue.size() >= WriteQueueBytes && !flushQueue())
        return;
    m_figures.receivedBytes += size;
    m_figures.elapsedMicros = m_clock() - m_startMicros;
    m_onChunk(downloadProgress(m_figures));
}

bool ArchiveDownload::flushQueue()
{
    if (m_queue.isEmpty())
        return true;
    if (m_file.write(m_queue) != m_queue.size()) {
        fail(Failure::platform(m_file.errorString()));
        return false;
    }
    m_queue.resize(0);
    return true;
}

void ArchiveDownload::onEnd(std::optional<QString> failure)
{
    if (m_ended)
        return;
    if (failure) {
        flushQueue(); // what arrived stays on disk
        fail(Failure::platform(*failure));
        return;
    }
    if (!m_file.isOpen()) // an empty body that never opened the file
        return fail(Failure::platform(QStringLiteral("No response")));
    if (!flushQueue())
        return;
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        return fail(Failure::platform(m_file.errorString()));
    m_ended = true;
    release();
    auto done = std::move(m_done);
    done(std::nullopt);
}

void ArchiveDownload::fail(const Failure &failure)
{
    if (m_ended)
        return;
    m_ended = true;
    release();
    auto done = std::move(m_done);
    done(failure);
}

void ArchiveDownload::release()
{
    if (m_request) {
        m_request->abort();
        m_request->deleteLater();
        m_request = nullptr;
    }
    if (m_file.isOpen())
        m_file.close();
}
