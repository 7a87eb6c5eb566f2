#pragma once
// One HTTP GET through libcurl on a worker thread of its own. Redirects are followed here,
// not by libcurl, so that the rules are exact: at most `maxRedirects` in a row, never from
// https down to http. The body goes to a sink that runs on the worker thread; the end is
// reported on the thread that started the transfer.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QLoggingCategory>
#include <QString>

#include "pipeline/system/proxy_settings.h"
#include "pipeline/download/retry_policy.h"
#include "pipeline/common/thread_handoff.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Limits of every request; one place for the numbers, shortened by the tests.
struct HttpLimits {
    int connectTimeoutMs = 30000;    // connection and TLS set-up
    int maxRedirects = 5;
    StallRule stall;                 // the download's comes from its retry policy
    SystemProxyQuery systemProxy = querySystemProxy; // the system's proxy settings (the tests stand in for them)
};

// The final answer's status line and the headers the steps read.
struct HttpHead {
    int status = 0;
    qint64 contentLength = -1; // -1: none announced (or a chunked body)
    QByteArray contentType;
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    QByteArray contentDisposition;
    QByteArray contentEncoding; // lower case; "gzip", "gzip, br"; empty: none
    bool acceptsRanges = false; // "Accept-Ranges: bytes"
    QString url;                // the address that answered, after the redirects
};

// Header parsing for the worker thread, where no QRegularExpression may run: its per-thread
// JIT stack is freed when the thread ends, which crashes a mingw-w64 build (thread_local
// destructors in Qt6Core.dll).
namespace http {
// The User-Agent of every request: a current browser's on Windows, as the file host expects of
// its visitors (it turns clients that do not look like one away with a challenge page). The
// one place it is written; renewed with the browser's releases.
inline constexpr char UserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/143.0.0.0 Safari/537.36";
// What a browser asks for when it opens a page.
inline constexpr char PageAccept[] =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8";
inline constexpr char PageAcceptLanguage[] = "Accept-Language: ro-RO,ro;q=0.9,en-US;q=0.8,en;q=0.7";
// 1 to maxDigits ASCII digits and nothing else.
bool isDigits(QByteArrayView text, int maxDigits = 18);
// "HTTP/<1.0|1.1|2|2.0|3> <100-599>[ <reason>]" ending in "\n" or "\r\n"; the status, or -1.
int statusOf(QByteArrayView line);
// "bytes <first>-<last>/<total|*>": false when malformed, backwards or past the total; total -1
// for "*".
bool parseContentRange(QByteArrayView value, qint64 *first, qint64 *last, qint64 *total);

// Reads an answer's head line by line, as libcurl hands the lines over: the status line, the
// fields, the empty line; interim answers (1xx) and redirects pass through it too, each status
// line starting afresh.
struct HeadReader {
    enum class Read {
        More,      // a line taken; more follow
        FinalHead, // the empty line after the first head with a status of 200 or more
        BadStatus, // a status line that is none: `malformed` says why
    };
    HttpHead head;
    QList<QByteArray> contentLengths; // as announced, every one
    bool chunked = false;
    bool hasLocation = false;
    bool headDone = false;
    QString malformed;

    // Before a request: nothing read yet from `url`.
    void reset(const QString &url);
    // One line with its line end.
    Read line(const QByteArray &line);
    // The announced length into head.contentLength; false (with `malformed`) when lengths are not
    // plain digits or not all the same. A chunked answer's lengths do not count.
    bool takeLength();
};
} // namespace http

struct HttpOutcome {
    enum Kind {
        Complete,  // the whole answer arrived
        Stopped,   // the sink said stop; the sink knows why
        Dropped,   // connection refused, lost, stalled or cut short: worth another try
        Failed,    // a fault another try will not mend (certificate, malformed answer, redirects)
        Cancelled, // cancel() was called
    };
    Kind kind = Failed;
    QString message; // what went wrong in the installer's words, the library's after them
};

// Receives the final answer on the worker thread. Returning false stops the transfer.
class HttpSink {
public:
    virtual ~HttpSink() = default;
    virtual bool head(const HttpHead &head) = 0;
    virtual bool body(const char *data, qint64 size) = 0;
    // After the last byte or the failure, still on the worker thread: the place to close files
    // and to hand the end over.
    virtual void end(const HttpOutcome &) {}
};

class HttpTransfer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString url;
        QList<QByteArray> headers; // "Name: value"
        QString caFile;            // empty: the system's certificate store
        HttpLimits limits;
        const QLoggingCategory &(*log)() = nullptr; // the step's details category; none: the download's
        // Asks for the body as it is ("Accept-Encoding: identity") and lets the library decode
        // one that comes coded anyway (a whole file; a range of a coded body is no range of it).
        bool decodeContent = false;
    };
    using Finished = std::function<void(const HttpOutcome &)>;

    explicit HttpTransfer(QObject *parent = nullptr);
    ~HttpTransfer() override; // cancels and joins: bounded, the worker wakes at once

    // `finished` is called once, on this object's thread, unless the transfer is destroyed first.
    void start(Request request, std::shared_ptr<HttpSink> sink, Finished finished);
    void cancel();
    // Waits for the worker to end: after cancel(), at once (it wakes and its sink's end() runs).
    // Safe inside the transfer's own `finished`.
    void join();

private:
    struct Worker;

    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
    ThreadHandoff *m_handoff = new ThreadHandoff(this); // the worker's end, to this thread
};
