#include "pipeline/archive_download.h"

#include "pipeline/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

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
    m_client = new QNetworkAccessManager(this);
    m_reply = m_client->get(makeGetRequest(url));
    m_reply->setReadBufferSize(ReadBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &ArchiveDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ArchiveDownload::onFinished);
}

bool ArchiveDownload::acceptResponse()
{
    if (m_accepted)
        return true;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false; // no response at all: finished() reports the client's own failure
    if (status.toInt() != 200) {
        fail(Failure::http(QStringLiteral("Failed to download file (Status %1)").arg(status.toInt())));
        return false;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_figures.totalBytes = length.isValid() ? length.toLongLong() : 0;
    m_figures.receivedBytes = 0;
    m_startMicros = m_clock();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(Failure::platform(m_file.errorString()));
        return false;
    }
    m_accepted = true;
    return true;
}

void ArchiveDownload::onReadyRead()
{
    if (m_ended || !acceptResponse())
        return;
    const qint64 available = m_reply->bytesAvailable();
    if (available <= 0)
        return;
    // One chunk: whatever the network has handed over since the last one.
    m_buffer.resize(available);
    const qint64 got = m_reply->read(m_buffer.data(), available);
    if (got <= 0)
        return;
    if (m_file.write(m_buffer.constData(), got) != got) {
        fail(Failure::platform(m_file.errorString()));
        return;
    }
    m_figures.receivedBytes += got;
    m_figures.elapsedMicros = m_clock() - m_startMicros;
    m_onChunk(downloadProgress(m_figures));
}

void ArchiveDownload::onFinished()
{
    if (m_ended)
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        // A status other than 200 is reported by its number; anything else by the client's text.
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!m_accepted && status.isValid() && status.toInt() != 200)
            acceptResponse();
        else
            fail(Failure::platform(m_reply->errorString()));
        return;
    }
    if (!acceptResponse())
        return;
    onReadyRead(); // anything still buffered
    if (m_ended)
        return;
    const bool flushed = m_file.flush();
    const QString fileError = m_file.errorString();
    m_file.close();
    if (!flushed) {
        fail(Failure::platform(fileError));
        return;
    }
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
    if (m_file.isOpen())
        m_file.close();
    QNetworkAccessManager *client = std::exchange(m_client, nullptr);
    if (m_reply && m_reply->isRunning() && !m_accepted) {
        // A refused status: the short answer finishes by itself; the client goes with it.
        m_reply->disconnect(this);
        connect(m_reply, &QNetworkReply::finished, client, &QObject::deleteLater);
        return;
    }
    if (m_reply) {
        m_reply->disconnect(this);
        if (m_reply->isRunning())
            m_reply->abort(); // a body no longer wanted
        m_reply->deleteLater();
    }
    if (client)
        client->deleteLater();
}
