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

#include <memory>

struct ScriptedResponse {
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool announceLength = true;
    qint64 announcedLength = -1; // -1: the body's own length
    int pieces = 1;              // body written in this many parts, 30 ms apart
    qint64 cutAfter = -1;        // close the connection after this many body bytes
};

class ScriptedHttpServer {
public:
    QHash<QByteArray, ScriptedResponse> routes; // by request path
    QList<QByteArray> requests;                  // paths in order of arrival
    QList<QByteArray> requestHeads;

    bool listen(const QSslCertificate &certificate = {}, const QSslKey &key = {})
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
            respond(socket, routes.value(path, ScriptedResponse{404, "Not Found", {}, "no such page"}));
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    void respond(QTcpSocket *socket, const ScriptedResponse &response)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.announceLength)
            head += "Content-Length: "
                    + QByteArray::number(response.announcedLength >= 0 ? response.announcedLength : response.body.size())
                    + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        QByteArray body = response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
        const qint64 piece = std::max<qint64>(1, (body.size() + response.pieces - 1) / std::max(1, response.pieces));
        QPointer<QTcpSocket> guard(socket);
        for (int i = 0; i < response.pieces; ++i) {
            const QByteArray part = body.mid(i * piece, piece);
            const bool last = i == response.pieces - 1;
            QTimer::singleShot(30 * i, socket, [guard, part, last] {
                if (!guard)
                    return;
                guard->write(part);
                guard->flush();
                if (last)
                    guard->disconnectFromHost();
            });
        }
    }

    std::unique_ptr<QTcpServer> server;
    QString scheme = QStringLiteral("http");
};
