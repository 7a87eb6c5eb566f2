#pragma once
// One HTTP/1.1 GET whose body is handed over as it arrives, on the UI thread, over Qt's TCP
// and TLS sockets. The archive download uses it rather than QNetworkAccessManager, whose
// HTTPS/1.1 path moves every decrypted piece to a second thread and back: measured here at
// about half of curl's speed (see bench/README.md).
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpSocket;

class HttpGet : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxRedirects = 5;

    struct Head {
        int status = 0;
        qint64 contentLength = -1; // -1: none announced
    };
    std::function<void(const Head &)> onHead;                   // the final response, after redirects
    std::function<void(const char *data, qint64 size)> onBody;  // body bytes in order
    std::function<void(std::optional<QString> failure)> onEnd; // once: the body is complete, or why not

    explicit HttpGet(QObject *parent = nullptr);
    ~HttpGet() override;

    // Redirects are followed, at most five in a row, never from https down to http.
    void get(const QUrl &url);
    // Stops without calling onEnd.
    void abort();

private:
    enum class Stage { Status, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };
    enum class Framing { Length, Chunked, UntilClose };

    void open(const QUrl &url);
    void onReadyRead();
    void drain(qint64 limit);
    void onClosed();
    void onSocketError();
    bool parse();                // false when the exchange ended (finished, failed or redirected)
    bool takeLine(QByteArray &line);
    bool endOfHead();
    void deliver(const char *data, qint64 size);
    void finish(std::optional<QString> failure);
    void closeSocket();

    QPointer<QTcpSocket> m_socket;
    QUrl m_url;
    int m_redirects = 0;
    Stage m_stage = Stage::Status;
    Framing m_framing = Framing::UntilClose;
    QByteArray m_pending; // bytes read for the head or for chunked framing
    qsizetype m_pos = 0;  // how far m_pending has been parsed
    qint64 unparsed() const { return m_pending.size() - m_pos; }
    QByteArray m_readBuffer;
    int m_status = 0;
    QByteArray m_location;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk
    bool m_ended = false;
    bool m_drainScheduled = false;
};
