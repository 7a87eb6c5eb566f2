#pragma once
// An HTTP/1.1 server inside the test, on 127.0.0.1, that plays scripted responses by path.
// With a certificate it speaks HTTPS.
#include <QHash>
#include <QPointer>
#include <QSslServer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

struct ScriptedResponse {
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    ScriptedResponse(int status = 200, QByteArray reason = "OK", Headers headers = {}, QByteArray body = {},
                     bool announceLength = true, qint64 announcedLength = -1, int pieces = 1)
        : status(status), reason(std::move(reason)), headers(std::move(headers)), body(std::move(body)),
          announceLength(announceLength), announcedLength(announcedLength), pieces(pieces)
    {
    }

    int status;
    QByteArray reason;
    Headers headers;
    QByteArray body;
    bool announceLength;
    qint64 announcedLength;      // -1: the body's own length
    int pieces;                  // body written in this many parts, 30 ms apart
    qint64 cutAfter = -1;        // close the connection after this many body bytes
    qint64 stallAfter = -1;      // go quiet after this many body bytes, the connection left open
    QByteArray statusLine;       // sent instead of "HTTP/1.1 <status> <reason>" when set
    QByteArray interim;          // raw interim answers (103 and the like) sent before the head
    qint64 zeros = 0;            // instead of the body: this many zero bytes, written as the peer takes them
    bool dropBeforeHead = false; // the connection closed without a word
    // The body's parts after the first wait while this says so (looked at every 30 ms): a test
    // holds an answer until the client under test has decided something.
    std::function<bool()> holdWhile;
};

// The answer to one request, chosen from the request's head; `index` counts the requests
// made to this path so far, from 0.
using ScriptedHandler = std::function<ScriptedResponse(int index, const QByteArray &head)>;

// A header's value in a request head, empty when absent.
inline QByteArray requestHeader(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return {};
}

// A 206 answer of `body` for the request's "Range: bytes=<first>-" (to the end) or
// "bytes=<first>-<last>", validated by `etag` (none when empty).
inline ScriptedResponse partialContent(const QByteArray &head, const QByteArray &body, const QByteArray &etag)
{
    const QList<QByteArray> ends = requestHeader(head, "Range").mid(6).split('-');
    const qint64 first = ends.value(0).toLongLong();
    const qint64 last = ends.value(1).isEmpty() ? body.size() - 1 : std::min<qint64>(ends.value(1).toLongLong(), body.size() - 1);
    ScriptedResponse::Headers headers;
    if (!etag.isEmpty())
        headers.append({"ETag", etag});
    headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                         + QByteArray::number(body.size())});
    return {206, "Partial Content", headers, body.mid(first, last - first + 1)};
}

// A file as download servers serve it: a Range whose If-Range names `etag` gets its part, any
// other request the whole file.
inline ScriptedResponse servedFile(const QByteArray &head, const QByteArray &body, const QByteArray &etag)
{
    if (requestHeader(head, "Range").isEmpty() || requestHeader(head, "If-Range") != etag)
        return {200, "OK", {{"ETag", etag}}, body};
    return partialContent(head, body, etag);
}

class ScriptedHttpServer {
public:
    QHash<QByteArray, ScriptedResponse> routes; // by request path
    QHash<QByteArray, ScriptedHandler> handlers; // by request path, before the fixed routes
    QList<QByteArray> requests;                  // paths in order of arrival
    QList<QByteArray> requestHeads;
    qint64 bodyBytesSent = 0;                    // written to the connections, all answers together
    int answersUnderWay = 0;                     // answers whose body is being sent now
    int mostAnswersAtOnce = 0;                   // the most answers under way at one moment

    bool listen(const QSslCertificate &certificate = QSslCertificate(), const QSslKey &key = QSslKey())
    {
        if (!certificate.isNull()) {
            auto tls = std::make_unique<QSslServer>();
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(certificate);
            config.setPrivateKey(key);
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->setSslConfiguration(config);
            server = std::move(tls);
            scheme = "https";
        } else {
            server = std::make_unique<QTcpServer>();
        }
        QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, server.get(), [this] {
            while (QTcpSocket *socket = server->nextPendingConnection())
                serve(socket);
        });
        return server->listen(QHostAddress::LocalHost);
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(server->serverPort()).arg(path);
    }
    quint16 port() const { return server->serverPort(); }

private:
    void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            buffer->remove(0, end + 4);
            const QByteArray path = head.split(' ').value(1);
            requests << path;
            requestHeads << head;
            if (handlers.contains(path))
                return respond(socket, handlers[path](int(requests.count(path)) - 1, head));
            respond(socket, routes.value(path, ScriptedResponse{404, "Not Found", {}, "no such page"}));
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void respond(QTcpSocket *socket, const ScriptedResponse &response)
    {
        if (response.dropBeforeHead) {
            socket->abort();
            return;
        }
        QByteArray head = response.interim
                          + (response.statusLine.isEmpty()
                                 ? "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason
                                 : response.statusLine)
                          + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.announceLength)
            head += "Content-Length: "
                    + QByteArray::number(response.announcedLength >= 0 ? response.announcedLength : response.body.size())
                    + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        if (response.zeros > 0)
            return stream(socket, response.zeros);
        const bool stall = response.stallAfter >= 0;
        QByteArray body = response.cutAfter >= 0 ? response.body.left(response.cutAfter)
                          : stall                ? response.body.left(response.stallAfter)
                                                 : response.body;
        const qint64 piece = std::max<qint64>(1, (body.size() + response.pieces - 1) / std::max(1, response.pieces));
        // The parts in order, one every 30 ms: each one schedules the next. Kept by the socket.
        struct Parts : QObject {
            using QObject::QObject;
            std::function<void(int)> send;
        };
        auto *parts = new Parts(socket);
        // Under way from the first part until the last is sent or the connection is gone.
        mostAnswersAtOnce = std::max(mostAnswersAtOnce, ++answersUnderWay);
        auto underWay = std::make_shared<bool>(true);
        const auto ended = [this, underWay] {
            if (std::exchange(*underWay, false))
                --answersUnderWay;
        };
        QObject::connect(parts, &QObject::destroyed, ended);
        parts->send = [this, socket, parts, body, piece, pieces = response.pieces, stall, ended,
                       hold = response.holdWhile](int i) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                return ended();
            if (i > 0 && hold && hold())
                return void(QTimer::singleShot(30, Qt::PreciseTimer, parts, [parts, i] { parts->send(i); }));
            const QByteArray part = body.mid(i * piece, piece);
            bodyBytesSent += part.size();
            socket->write(part);
            socket->flush();
            if (i == pieces - 1) {
                if (!stall) {
                    ended();
                    socket->disconnectFromHost();
                }
                return;
            }
            QTimer::singleShot(30, Qt::PreciseTimer, parts, [parts, i] { parts->send(i + 1); });
        };
        QTimer::singleShot(0, parts, [parts] { parts->send(0); });
    }

    // Zeros in blocks, never more than 1 MiB waiting in the socket: a body of any size in bounded memory.
    void stream(QTcpSocket *socket, qint64 total)
    {
        auto left = std::make_shared<qint64>(total);
        const auto more = [this, socket, left] {
            static const QByteArray block(256 * 1024, '\0');
            while (*left > 0 && socket->bytesToWrite() < 1024 * 1024 && socket->state() == QAbstractSocket::ConnectedState) {
                const QByteArray part = block.left(std::min<qint64>(*left, block.size()));
                socket->write(part);
                *left -= part.size();
                bodyBytesSent += part.size();
            }
            if (*left == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    std::unique_ptr<QTcpServer> server;
    QString scheme = QStringLiteral("http");
};

// A proxy on 127.0.0.1, as proxies carry web traffic: HTTPS through a tunnel (CONNECT), plain
// HTTP forwarded (a request for an absolute address). It keeps what it was asked for, and can
// refuse every request with a status (407: sign in first).
class ConnectProxy {
public:
    int tunnels = 0;
    QList<QByteArray> requests; // "CONNECT 127.0.0.1:443" or "GET http://127.0.0.1:80/page"
    int refuseWith = 0;

    bool listen()
    {
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this] {
            while (QTcpSocket *client = server.nextPendingConnection())
                serve(client);
        });
        return server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return server.serverPort(); }
    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(port()); }

private:
    void serve(QTcpSocket *client)
    {
        auto head = std::make_shared<QByteArray>();
        auto *upstream = new QTcpSocket(client);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head] {
            if (upstream->state() != QAbstractSocket::UnconnectedState)
                return void(upstream->write(client->readAll()));
            *head += client->readAll();
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> line = head->left(head->indexOf("\r\n")).split(' ');
            requests << line.value(0) + ' ' + line.value(1);
            if (refuseWith) {
                client->write("HTTP/1.1 " + QByteArray::number(refuseWith)
                              + " Refused\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            QByteArray target = line.value(1); // host:port, or an absolute address
            QByteArray forward;
            if (line.value(0) == "CONNECT") {
                ++tunnels;
                QObject::connect(upstream, &QTcpSocket::connected, client,
                                 [client] { client->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
            } else {
                const QUrl url(QString::fromLatin1(target));
                target = url.host().toLatin1() + ':' + QByteArray::number(url.port(80));
                const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1()
                                        + (url.hasQuery() ? '?' + url.query(QUrl::FullyEncoded).toLatin1() : "");
                forward = line.value(0) + ' ' + path + ' ' + line.value(2) + head->mid(head->indexOf("\r\n"));
                QObject::connect(upstream, &QTcpSocket::connected, client, [upstream, forward] { upstream->write(forward); });
            }
            const qsizetype colon = target.lastIndexOf(':');
            upstream->connectToHost(QHostAddress(QString::fromLatin1(target.left(colon))), target.mid(colon + 1).toUShort());
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, upstream] {
            upstream->disconnectFromHost();
            client->deleteLater();
        });
    }

    QTcpServer server;
};
