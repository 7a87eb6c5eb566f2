#include "pipeline/http_transfer.h"

#include "pipeline/texts.h"

#include <QMetaObject>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>

namespace http {

bool isDigits(QByteArrayView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

int statusOf(QByteArrayView line)
{
    if (!line.endsWith('\n'))
        return -1;
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.contains('\r') || line.contains('\n') || !line.startsWith("HTTP/"))
        return -1;
    line = line.sliced(5);
    const qsizetype space = line.indexOf(' ');
    if (space < 0)
        return -1;
    const QByteArrayView version = line.first(space);
    if (version != "1.0" && version != "1.1" && version != "2" && version != "2.0" && version != "3")
        return -1;
    line = line.sliced(space + 1);
    if (line.size() < 3 || !isDigits(line.first(3), 3) || line[0] < '1' || line[0] > '5')
        return -1;
    if (line.size() > 3 && line[3] != ' ')
        return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool parseContentRange(QByteArrayView value, qint64 *first, qint64 *last, qint64 *total)
{
    if (!value.startsWith("bytes "))
        return false;
    value = value.sliced(6);
    const qsizetype dash = value.indexOf('-');
    const qsizetype slash = value.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    const QByteArrayView from = value.first(dash), to = value.sliced(dash + 1, slash - dash - 1),
                         size = value.sliced(slash + 1);
    if (!isDigits(from) || !isDigits(to) || (size != "*" && !isDigits(size)))
        return false;
    *first = from.toLongLong();
    *last = to.toLongLong();
    *total = size == "*" ? -1 : size.toLongLong();
    return true;
}

} // namespace http

namespace {

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// Errors after which the same request may well succeed.
bool isDrop(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

QByteArray headerValue(const QByteArray &line, int colon) { return line.mid(colon + 1).trimmed(); }

} // namespace

struct HttpTransfer::Worker {
    Request request;
    std::shared_ptr<HttpSink> sink;
    Finished finished;
    QObject *owner = nullptr;
    CURLM *multi = nullptr;
    std::atomic<bool> cancelled{false};

    // The answer being read; reset by every status line (1xx, redirects, the final one).
    HttpHead head;
    QList<QByteArray> contentLengths;
    bool chunked = false;
    bool hasLocation = false;
    bool headDone = false;
    bool takingBody = false;
    QString malformed; // set when the answer's framing cannot be trusted
    bool sinkStopped = false;

    ~Worker()
    {
        if (multi)
            curl_multi_cleanup(multi);
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *self)
    {
        return static_cast<Worker *>(self)->header(QByteArray::fromRawData(data, qsizetype(size * count)))
                   ? size * count
                   : 0;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self)
    {
        auto *worker = static_cast<Worker *>(self);
        const size_t bytes = size * count;
        if (!worker->takingBody)
            return bytes; // the body of a redirect or an interim answer is not wanted
        if (!worker->sink->body(data, qint64(bytes))) {
            worker->sinkStopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return bytes;
    }

    bool header(const QByteArray &line)
    {
        if (line.startsWith("HTTP/")) {
            const int status = http::statusOf(line);
            head = HttpHead{};
            contentLengths.clear();
            chunked = hasLocation = headDone = takingBody = false;
            if (status < 0) {
                malformed = QStringLiteral("status line ") + QString::fromLatin1(line).trimmed();
                return false;
            }
            head.status = status;
            return true;
        }
        if (line == "\r\n" || line == "\n")
            return endOfHead();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return true;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "content-length")
            contentLengths << headerValue(line, colon);
        else if (name == "transfer-encoding")
            chunked = headerValue(line, colon).toLower().contains("chunked");
        else if (name == "content-type")
            head.contentType = headerValue(line, colon);
        else if (name == "etag")
            head.etag = headerValue(line, colon);
        else if (name == "last-modified")
            head.lastModified = headerValue(line, colon);
        else if (name == "content-range")
            head.contentRange = headerValue(line, colon);
        else if (name == "location")
            hasLocation = !headerValue(line, colon).isEmpty();
        return true;
    }

    bool endOfHead()
    {
        if (head.status < 200 || headDone)
            return true; // an interim answer: the real one follows
        headDone = true;
        if (isRedirect(head.status) && hasLocation)
            return true; // followed by the worker loop
        if (!chunked && !contentLengths.isEmpty()) {
            // Every announced length must be plain digits, and all of them the same.
            for (const QByteArray &value : std::as_const(contentLengths)) {
                if (!http::isDigits(value) || value != contentLengths.constFirst()) {
                    malformed = QStringLiteral("Content-Length ") + QString::fromLatin1(contentLengths.join(", "));
                    return false;
                }
            }
            head.contentLength = contentLengths.constFirst().toLongLong();
        }
        takingBody = true;
        if (!sink->head(head)) {
            sinkStopped = true;
            return false;
        }
        return true;
    }

    CURLcode perform(CURL *easy)
    {
        curl_multi_add_handle(multi, easy);
        // Without a word from the library that the transfer is done, it did not succeed.
        CURLcode result = CURLE_RECV_ERROR;
        int running = 1;
        while (running && !cancelled) {
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                break;
            if (running)
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        curl_multi_remove_handle(multi, easy);
        return result;
    }

    HttpOutcome run()
    {
        CURL *easy = curl_easy_init();
        if (!easy)
            return {HttpOutcome::Failed, QStringLiteral("The HTTP library could not start")};
        char errorText[CURL_ERROR_SIZE] = {};
        curl_slist *headers = nullptr;
        for (const QByteArray &header : std::as_const(request.headers))
            headers = curl_slist_append(headers, header.constData());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // A cancelled transfer must not wait for a name look-up that hangs.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
        // A proxy's own answer to CONNECT is not the server's answer.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request.limits.connectTimeoutMs));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(request.limits.stallSeconds));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024L); // as the curl tool: it stays in the cache
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        const QByteArray caFile = request.caFile.toUtf8();
        if (!caFile.isEmpty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());

        HttpOutcome outcome;
        QByteArray url = request.url.toUtf8();
        for (int hop = 0;; ++hop) {
            errorText[0] = 0;
            malformed.clear();
            head = HttpHead{};
            headDone = takingBody = false;
            curl_easy_setopt(easy, CURLOPT_URL, url.constData());
            const CURLcode code = perform(easy);
            if (cancelled) {
                outcome = {HttpOutcome::Cancelled, {}};
                break;
            }
            if (sinkStopped) {
                outcome = {HttpOutcome::Stopped, {}};
                break;
            }
            if (!malformed.isEmpty()) {
                outcome = {HttpOutcome::Failed, texts::MalformedResponse + malformed};
                break;
            }
            if (code != CURLE_OK) {
                const QString words = errorText[0] ? QString::fromUtf8(errorText) : QString::fromUtf8(curl_easy_strerror(code));
                outcome = {isDrop(code) ? HttpOutcome::Dropped : HttpOutcome::Failed, words};
                break;
            }
            if (!takingBody) {
                // Ended on a redirect: follow it here, by the rules.
                char *next = nullptr;
                curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
                if (!next) {
                    outcome = {HttpOutcome::Failed, texts::MalformedResponse + QStringLiteral("redirect without a target")};
                    break;
                }
                const QUrl from(QString::fromUtf8(url));
                const QUrl to(QString::fromUtf8(next));
                if (hop + 1 > request.limits.maxRedirects) {
                    outcome = {HttpOutcome::Failed, texts::TooManyRedirects};
                    break;
                }
                if (from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https")) {
                    outcome = {HttpOutcome::Failed, texts::refusedRedirect(to.scheme())};
                    break;
                }
                url = next;
                continue;
            }
            outcome = {HttpOutcome::Complete, {}};
            break;
        }
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        sink->end();
        return outcome;
    }
};

HttpTransfer::HttpTransfer(QObject *parent) : QObject(parent) { initialiseLibrary(); }

HttpTransfer::~HttpTransfer()
{
    cancel();
    join();
}

void HttpTransfer::start(Request request, std::shared_ptr<HttpSink> sink, Finished finished)
{
    cancel();
    join();
    m_worker = std::make_shared<Worker>();
    m_worker->request = std::move(request);
    m_worker->sink = std::move(sink);
    m_worker->finished = std::move(finished);
    m_worker->multi = curl_multi_init();
    std::shared_ptr<Worker> worker = m_worker;
    m_thread = std::thread([this, worker] {
        const HttpOutcome outcome = worker->run();
        // Delivered on the owner's thread; dropped if the owner is gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, worker, outcome] {
                if (worker != m_worker)
                    return;
                join();
                if (auto finished = std::move(worker->finished))
                    finished(outcome);
            },
            Qt::QueuedConnection);
    });
}

void HttpTransfer::cancel()
{
    if (!m_worker)
        return;
    m_worker->cancelled = true;
    if (m_worker->multi)
        curl_multi_wakeup(m_worker->multi);
}

void HttpTransfer::join()
{
    if (m_thread.joinable())
        m_thread.join();
}
