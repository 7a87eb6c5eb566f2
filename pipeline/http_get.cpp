/*
 * Fetches one address over a plain or TLS socket and hands the response to callbacks as it
 * arrives. open() connects and sends the request; the socket's signals then lead through
 * onReadyRead() to drain(), which reads bytes and either delivers them directly or lets parse()
 * work through the stages of the response. The callbacks come in the order onHead, onBody, onEnd,
 * and a redirect goes back to open() without calling onHead. m_pending holds bytes read but not
 * yet parsed, with m_pos as the parse position. Once m_ended is set, reading and parsing stop.
 */
#include "pipeline/http_get.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <limits>

namespace {
constexpr qint64 ReadPiece = 1024 * 1024;
constexpr qint64 SocketBufferBytes = 8 * 1024 * 1024;
constexpr qint64 DrainLimit = 16 * 1024 * 1024; // per turn of the event loop
// A status or header line still without its end after this many bytes ends the response as
// malformed.
constexpr int MaxHeadBytes = 64 * 1024;
} // namespace

HttpGet::HttpGet(QObject *parent) : QObject(parent) {}

HttpGet::~HttpGet() { closeSocket(); }

void HttpGet::get(const QUrl &url)
{
    // Reset here and not in open(), which also runs for each redirect: otherwise a redirect loop
    // would never reach the limit.
    m_redirects = 0;
    open(url);
}

// Sets m_ended before closing and does not call onEnd.
void HttpGet::abort()
{
    m_ended = true;
    closeSocket();
}

void HttpGet::open(const QUrl &url)
{
    closeSocket();
    m_url = url;
    m_stage = Stage::Status;
    m_pending.clear();
    m_pos = 0;
    m_status = 0;
    m_location.clear();
    m_contentLength = -1;
    m_chunked = false;

    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        // Queued, so that onEnd is not called while the caller is still inside get().
        QMetaObject::invokeMethod(this, [this, url] { finish(QStringLiteral("Unsupported address: ") + url.toString()); },
                                  Qt::QueuedConnection);
        return;
    }
    const bool secure = scheme == QLatin1String("https");
    QTcpSocket *socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    // A plain socket is capped so memory stays flat however big the file. A TLS socket is not:
    // Qt's TLS socket stalls now and then at a full buffer (measured: 1 GiB in 6 to 9 s instead
    // of 1.5); it is drained on every turn, so it holds what arrived since the last one.
    if (!secure)
        socket->setReadBufferSize(SocketBufferBytes);
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &HttpGet::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpGet::onClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &HttpGet::onSocketError);

    QByteArray path = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 address contains colons itself and needs brackets to keep it apart from the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port(secure ? 443 : 80);
    if (port != (secure ? 443 : 80))
        host += ':' + QByteArray::number(port);
    // "Connection: close" asks the server to close after its answer, which is what ends a body
    // sent with neither a length nor chunks.
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + host
                               + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    if (secure) {
        auto *tls = static_cast<QSslSocket *>(socket);
        // The request waits for the end of the TLS handshake, not just for the connection.
        connect(tls, &QSslSocket::encrypted, this, [tls, request] { tls->write(request); });
        connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            // Certificates are checked as Qt does by default: any error ends the download.
            finish(errors.isEmpty() ? QStringLiteral("TLS failure") : errors.constFirst().errorString());
        });
        tls->connectToHostEncrypted(url.host(), quint16(port));
    } else {
        connect(socket, &QTcpSocket::connected, this, [socket, request] { socket->write(request); });
        socket->connectToHost(url.host(), quint16(port));
    }
}

void HttpGet::onReadyRead()
{
    // TLS sockets announce every decrypted record (about 4 KiB) on its own; reading on the
    // next turn takes everything that came in meanwhile as one piece.
    if (m_drainScheduled)
        return;
    m_drainScheduled = true;
    QMetaObject::invokeMethod(this, [this] { drain(DrainLimit); }, Qt::QueuedConnection);
}

// Reads in pieces of up to 1 MiB until the socket is empty or `limit` is reached. The callbacks
// may abort the request, so the loop checks on each round that it has not ended and that the
// socket is still the current one.
void HttpGet::drain(qint64 limit)
{
    // Cleared first, because onReadyRead() below schedules the rest only when no drain is pending.
    m_drainScheduled = false;
    if (m_ended || !m_socket)
        return;
    QPointer<QTcpSocket> socket = m_socket;
    qint64 taken = 0;
    while (socket && !m_ended && socket == m_socket && socket->bytesAvailable() > 0) {
        if (taken >= limit) {
            onReadyRead(); // the rest on the next turn, so the screen is drawn in between
            return;
        }
        taken += std::min<qint64>(socket->bytesAvailable(), ReadPiece);
        if (m_stage == Stage::Body && unparsed() == 0) {
            // The common case: body bytes go straight from the socket to the receiver.
            qint64 want = std::min<qint64>(socket->bytesAvailable(), ReadPiece);
            // Never reads past the announced length; deliver() relies on this to reach exactly
            // zero.
            if (m_framing == Framing::Length)
                want = std::min(want, m_remaining);
            m_readBuffer.resize(want);
            const qint64 got = socket->read(m_readBuffer.data(), want);
            if (got <= 0)
                return;
            deliver(m_readBuffer.constData(), got);
            continue;
        }
        m_pending.remove(0, m_pos); // what was parsed before goes in one move
        m_pos = 0;
        m_pending += socket->read(std::min<qint64>(socket->bytesAvailable(), ReadPiece));
        if (!parse())
            return;
    }
}

// Takes a line only when its CRLF has arrived. If the read ended between the two characters, m_pos
// stays put and the whole line is looked for again with the next bytes.
bool HttpGet::takeLine(QByteArray &line)
{
    const qsizetype end = m_pending.indexOf("\r\n", m_pos);
    if (end < 0)
        return false;
    line = m_pending.mid(m_pos, end - m_pos);
    m_pos = end + 2;
    return true;
}

// Runs the stages over m_pending for as long as the bytes suffice. True means that more bytes are
// needed; false tells drain() to stop, because the response has ended or a redirect has closed the
// socket.
bool HttpGet::parse()
{
    QByteArray line;
    while (!m_ended) {
        switch (m_stage) {
        case Stage::Status:
            if (!takeLine(line))
                return unparsed() < MaxHeadBytes || (finish(QStringLiteral("Malformed HTTP response")), false);
            if (!line.startsWith("HTTP/1.")) {
                finish(QStringLiteral("Malformed HTTP response"));
                return false;
            }
            // In "HTTP/1.1 200 OK" the three characters from index 9 are "200".
            m_status = line.mid(9, 3).toInt();
            m_stage = Stage::Headers;
            break;
        case Stage::Headers:
            if (!takeLine(line))
                return unparsed() < MaxHeadBytes || (finish(QStringLiteral("Malformed HTTP response")), false);
            if (line.isEmpty()) {
                if (m_status >= 100 && m_status < 200) { // an interim answer: the real one follows
                    m_stage = Stage::Status;
                    break;
                }
                if (!endOfHead())
                    return false;
                break;
            }
            if (const int colon = line.indexOf(':'); colon > 0) {
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    m_contentLength = value.toLongLong();
                else if (name == "transfer-encoding")
                    m_chunked = value.toLower().contains("chunked");
                else if (name == "location")
                    m_location = value;
            }
            break;
        case Stage::Body:
            if (unparsed() > 0) {
                qint64 take = unparsed();
                if (m_framing == Framing::Length)
                    take = std::min(take, m_remaining);
                const char *part = m_pending.constData() + m_pos;
                m_pos += take;
                deliver(part, take);
                break;
            }
            return true;
        case Stage::ChunkSize:
            if (!takeLine(line))
                return true;
            {
                bool ok = false;
                // The size is hexadecimal and may be followed by extensions: "1a;x=y" gives 26.
                // Size 0 marks the last chunk, after which only trailers follow.
                m_remaining = line.split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || m_remaining < 0) {
                    finish(QStringLiteral("Malformed chunked body"));
                    return false;
                }
            }
            m_stage = m_remaining == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        case Stage::ChunkData: {
            if (unparsed() == 0)
                return true;
            const qint64 take = std::min<qint64>(unparsed(), m_remaining);
            const char *part = m_pending.constData() + m_pos;
            m_pos += take;
            // Counted before onBody runs, so the stage is already right for the next round. A
            // chunk may arrive over several reads; only at zero does its closing line break come
            // due.
            m_remaining -= take;
            if (m_remaining == 0)
                m_stage = Stage::ChunkEnd;
            if (onBody)
                onBody(part, take);
            break;
        }
        case Stage::ChunkEnd:
            if (!takeLine(line))
                return true;
            m_stage = Stage::ChunkSize;
            break;
        case Stage::Trailers:
            if (!takeLine(line))
                return true;
            if (line.isEmpty()) {
                finish(std::nullopt);
                return false;
            }
            break;
        case Stage::Done:
            return false;
        }
    }
    return false;
}

// Runs at the empty line after the final headers and chooses how the body's end will be
// recognised. A redirect status without a Location is treated as an ordinary answer.
bool HttpGet::endOfHead()
{
    const bool redirect = m_status == 301 || m_status == 302 || m_status == 303 || m_status == 307 || m_status == 308;
    if (redirect && !m_location.isEmpty()) {
        // A relative Location is resolved against the address just asked, which open() updates at
        // each hop.
        const QUrl next = m_url.resolved(QUrl::fromEncoded(m_location));
        if (++m_redirects > MaxRedirects) {
            finish(QStringLiteral("Too many redirects"));
            return false;
        }
        if (m_url.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https")) {
            finish(QStringLiteral("Refused a redirect from https to ") + next.scheme());
            return false;
        }
        const QUrl target = next;
        // Opened on a later turn because drain() and parse() are still running on the old socket.
        // An abort() in between is caught by the test of m_ended.
        QMetaObject::invokeMethod(this, [this, target] { if (!m_ended) open(target); }, Qt::QueuedConnection);
        closeSocket();
        return false;
    }
    if (onHead)
        onHead(Head{m_status, m_chunked ? -1 : m_contentLength});
    // onHead may have called abort().
    if (m_ended)
        return false;
    // Chunks take precedence over a Content-Length, which is why onHead was given -1 as the length
    // in that case.
    if (m_chunked) {
        m_framing = Framing::Chunked;
        m_stage = Stage::ChunkSize;
    } else if (m_contentLength >= 0) {
        m_framing = Framing::Length;
        m_remaining = m_contentLength;
        m_stage = Stage::Body;
        if (m_remaining == 0) {
            finish(std::nullopt);
            return false;
        }
    } else {
        m_framing = Framing::UntilClose;
        m_stage = Stage::Body;
    }
    return true;
}

// The remaining length is reduced before the callback and tested after it, together with m_ended,
// since onBody may abort.
void HttpGet::deliver(const char *data, qint64 size)
{
    if (m_framing == Framing::Length)
        m_remaining -= size;
    if (onBody)
        onBody(data, size);
    if (!m_ended && m_framing == Framing::Length && m_remaining == 0)
        finish(std::nullopt);
}

void HttpGet::onClosed()
{
    if (m_ended || !m_socket)
        return;
    drain(std::numeric_limits<qint64>::max()); // all that arrived before the close
    if (m_ended)
        return;
    // Without a length or chunks the close itself marks the end of the body. A complete body of
    // the other kinds has already finished inside drain().
    if (m_stage == Stage::Body && m_framing == Framing::UntilClose && unparsed() == 0)
        finish(std::nullopt);
    else
        finish(QStringLiteral("The connection closed before the whole response arrived"));
}

void HttpGet::onSocketError()
{
    if (m_ended || !m_socket)
        return;
    // A close by the server is also reported as an error, but it may be the normal end of the
    // body. The disconnected signal that follows finds m_ended set.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return onClosed();
    finish(m_socket->errorString());
}

// Only the first call counts. The state is final and the socket closed before onEnd runs, and
// nothing is touched after it.
void HttpGet::finish(std::optional<QString> failure)
{
    if (m_ended)
        return;
    m_ended = true;
    m_stage = Stage::Done;
    closeSocket();
    if (onEnd)
        onEnd(failure);
}

void HttpGet::closeSocket()
{
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    // Cleared and disconnected before abort(), whose disconnected signal would otherwise reach
    // onClosed(). Deletion is deferred because this can run inside one of the socket's own
    // signals.
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}
