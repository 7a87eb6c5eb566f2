#include "pipeline/download/http_transfer.h"

#include "pipeline/common/outside_text.h"
#include "pipeline/system/proxy_sign_in.h"
#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"

#include <QMetaObject>
#include <QUrl>

#include <curl/curl.h>

#include <mutex>
#include <optional>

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
    const qint64 a = from.toLongLong(), b = to.toLongLong(), whole = size == "*" ? -1 : size.toLongLong();
    // In order, and inside the whole when it is given (RFC 9110, 14.4): else not a range at all.
    if (a > b || (whole >= 0 && b >= whole))
        return false;
    *first = a;
    *last = b;
    *total = whole;
    return true;
}

namespace {
QByteArray fieldValue(const QByteArray &line, int colon) { return line.mid(colon + 1).trimmed(); }
} // namespace

void HeadReader::reset(const QString &url)
{
    head = HttpHead{};
    head.url = url;
    contentLengths.clear();
    chunked = hasLocation = headDone = false;
    malformed.clear();
}

HeadReader::Read HeadReader::line(const QByteArray &line)
{
    if (line.startsWith("HTTP/")) {
        const int status = statusOf(line);
        const QString url = head.url; // a copy: reset() empties the head it lives in
        reset(url);
        if (status < 0) {
            malformed = texts::BadStatusLine + outside::shown(QString::fromLatin1(line).trimmed(), 100);
            return Read::BadStatus;
        }
        head.status = status;
        return Read::More;
    }
    if (line == "\r\n" || line == "\n") {
        if (head.status < 200 || headDone)
            return Read::More; // an interim answer: the real one follows
        headDone = true;
        return Read::FinalHead;
    }
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return Read::More;
    const QByteArray name = line.left(colon).trimmed().toLower();
    if (name == "content-length")
        contentLengths << fieldValue(line, colon);
    else if (name == "transfer-encoding")
        chunked = fieldValue(line, colon).toLower().contains("chunked");
    else if (name == "content-type")
        head.contentType = fieldValue(line, colon);
    else if (name == "etag")
        head.etag = fieldValue(line, colon);
    else if (name == "last-modified")
        head.lastModified = fieldValue(line, colon);
    else if (name == "content-range")
        head.contentRange = fieldValue(line, colon);
    else if (name == "content-disposition")
        head.contentDisposition = fieldValue(line, colon);
    else if (name == "content-encoding") // every coding named, in order, however many fields
        head.contentEncoding += (head.contentEncoding.isEmpty() ? "" : ", ") + fieldValue(line, colon).toLower();
    else if (name == "accept-ranges")
        head.acceptsRanges = fieldValue(line, colon).toLower() == "bytes";
    else if (name == "location")
        hasLocation = !fieldValue(line, colon).isEmpty();
    return Read::More;
}

bool HeadReader::takeLength()
{
    if (chunked || contentLengths.isEmpty())
        return true;
    // Every announced length must be plain digits, and all of them the same.
    for (const QByteArray &value : std::as_const(contentLengths)) {
        if (!isDigits(value) || value != contentLengths.constFirst()) {
            malformed = texts::BadContentLength + outside::shown(QString::fromLatin1(contentLengths.join(", ")), 100);
            return false;
        }
    }
    head.contentLength = contentLengths.constFirst().toLongLong();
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

bool isTls(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

// Whether the request got as far as being sent (through the proxy's tunnel, when there is one).
bool requestSent(CURL *easy)
{
    curl_off_t sentAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sentAfter);
    return sentAfter > 0;
}

// What went wrong, in the installer's words, with the library's after them for diagnosis; the
// proxy the request went through (none: empty) is named.
QString failureText(CURL *easy, CURLcode code, const QString &host, const QString &proxy, const QString &library)
{
    curl_off_t connectedAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
    const QString proxyName = proxy::shownName(proxy);
    QString sentence;
    if (code == CURLE_COULDNT_RESOLVE_PROXY)
        return texts::hostNotFound(texts::theProxy(proxyName)) + QStringLiteral(": ") + library;
    if (code == CURLE_COULDNT_CONNECT && !proxy.isEmpty())
        return texts::connectionRefused(texts::TheProxyLead + proxyName) + QStringLiteral(": ") + library;
    if (code == CURLE_COULDNT_RESOLVE_HOST)
        sentence = texts::hostNotFound(host);
    else if (code == CURLE_COULDNT_CONNECT)
        sentence = texts::connectionRefused(host);
    else if (code == CURLE_OPERATION_TIMEDOUT && !proxy.isEmpty() && !requestSent(easy))
        return texts::noAnswer(texts::TheProxyLead + proxyName) + QStringLiteral(": ") + library;
    else if (code == CURLE_OPERATION_TIMEDOUT)
        sentence = connectedAfter > 0 ? texts::transferStalled(host) : texts::noAnswer(host);
    else if (isTls(code))
        sentence = texts::secureConnectionFailed(host);
    else if (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_BAD_CONTENT_ENCODING)
        sentence = texts::unreadableAnswer(host);
    else if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR
             || code == CURLE_GOT_NOTHING || code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM)
        sentence = texts::connectionLost(host);
    if (!proxy.isEmpty())
        sentence = (sentence.isEmpty() ? texts::TheRequestFailed : sentence) + texts::throughProxy(proxyName);
    if (sentence.isEmpty())
        sentence = texts::requestFailed(host);
    return sentence + QStringLiteral(": ") + library;
}

QString environmentVariable(const char *name) { return qEnvironmentVariable(name); }

} // namespace

struct HttpTransfer::Worker {
    Request request;
    std::shared_ptr<HttpSink> sink;
    Finished finished;
    QObject *owner = nullptr;
    CURLM *multi = nullptr;
    std::atomic<bool> cancelled{false};

    // The answer being read; reset by every status line (1xx, redirects, the final one).
    http::HeadReader reader;
    HttpHead &head = reader.head;
    bool takingBody = false;
    QString malformed; // set when the answer's framing cannot be trusted
    bool sinkStopped = false;
    bool proxied = false;     // this request goes through a proxy
    bool proxySignIn = false; // the proxy itself answered 407: it wants a sign-in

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
        switch (reader.line(line)) {
        case http::HeadReader::Read::BadStatus:
            takingBody = false;
            malformed = reader.malformed;
            return false;
        case http::HeadReader::Read::FinalHead:
            return endOfHead();
        case http::HeadReader::Read::More:
            if (line.startsWith("HTTP/"))
                takingBody = false;
            return true;
        }
        return true;
    }

    const QLoggingCategory &category() const { return request.log ? request.log() : lcDownload(); }

    bool endOfHead()
    {
        qCInfo(category()).noquote() << "status" << head.status << "ETag" << outside::shown(head.etag, 80)
                                     << "Last-Modified" << outside::shown(head.lastModified, 40) << "Content-Length"
                                     << outside::shown(reader.contentLengths.join(","), 40) << "Content-Range"
                                     << outside::shown(head.contentRange, 60);
        if (isRedirect(head.status) && reader.hasLocation)
            return true; // followed by the worker loop
        if (proxied && head.status == 407) {
            proxySignIn = true; // the proxy's answer, not the server's
            return false;
        }
        if (!reader.takeLength()) {
            malformed = reader.malformed;
            return false;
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
            if (running && curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
                break;
        }
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;
        curl_multi_remove_handle(multi, easy);
        return result;
    }

    void configure(CURL *easy, char *errorText, curl_slist *headers, const QByteArray &caFile)
    {
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // A cancelled transfer must not wait for a name look-up that hangs.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
        // A proxy's own answer to CONNECT is not the server's answer.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, http::UserAgent);
        // HTTP/2 where the server offers it (ALPN), as a browser does; HTTP/1.1 otherwise.
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
        // "Accept-Encoding: identity", and a coded body decoded by the library where it can.
        if (request.decodeContent)
            curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request.limits.connectTimeoutMs));
        // Stuck, as a player would call it: under 1 KiB/s for the whole stall time.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(request.limits.stall.bytesPerSecond));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(request.limits.stall.seconds));
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024L); // as the curl tool: it stays in the cache
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Worker::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Worker::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        if (!caFile.isEmpty())
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
        // Schannel (Windows) fails a connection whose certificate's revocation cannot be checked
        // (no answer from the revocation server: proxies, filtered networks); a certificate that
        // is really revoked still fails. Other TLS libraries do not use this option.
        curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
    }

    // The outcome of one request that did not end in a redirect to follow; none when it did
    // (`url` then holds the redirect's target).
    std::optional<HttpOutcome> requestOnce(CURL *easy, char *errorText, QByteArray &url, int hop)
    {
        errorText[0] = 0;
        malformed.clear();
        proxySignIn = false;
        reader.reset(QString::fromUtf8(url));
        takingBody = false;
        curl_easy_setopt(easy, CURLOPT_URL, url.constData());
        // Chosen here for every request: a redirect to another server gets its own proxy.
        const proxy::Choice choice = proxy::choose(QUrl(QString::fromUtf8(url)), environmentVariable, [this](const QUrl &target) {
            return request.limits.systemProxy ? request.limits.systemProxy(target, cancelled) : std::nullopt;
        });
        const QString &proxy = choice.address;
        // An address libcurl cannot use is a setting to mend, not a connection to try again; and
        // libcurl's own words about it would quote it, password and all.
        if (!proxy.isEmpty())
            if (const QString problem = proxy::problemWith(proxy); !problem.isEmpty())
                return HttpOutcome{HttpOutcome::Failed, texts::proxyAddressUnusable(choice.source, problem)};
        proxied = !proxy.isEmpty();
        // For the details a player can hand over: where it went (no query, no name or password)
        // and through what.
        const QUrl target(QString::fromUtf8(url));
        QByteArray range;
        for (const QByteArray &header : std::as_const(request.headers))
            if (header.startsWith("Range:") || header.startsWith("If-Range:"))
                range += ' ' + header;
        qCInfo(lcProxy).noquote() << target.host() << (proxy.isEmpty() ? QStringLiteral("direct")
                                                                        : proxy::shownName(proxy) + QStringLiteral(" from ") + choice.source);
        qCInfo(category()).noquote() << "GET" << target.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment)
                                     << QString::fromLatin1(range).trimmed();
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, ""); // the environment's no_proxy is applied above
        if (!proxy.isEmpty())
            applyProxySignIn(easy, QUrl(proxy).userInfo().size() > 0);
        const CURLcode code = perform(easy);
        if (cancelled)
            return HttpOutcome{HttpOutcome::Cancelled, {}};
        if (proxySignIn)
            return HttpOutcome{HttpOutcome::Failed,
                               texts::proxyRefused(proxy::shownName(proxy), target.host(), 407)};
        if (sinkStopped)
            return HttpOutcome{HttpOutcome::Stopped, {}};
        if (!malformed.isEmpty())
            return HttpOutcome{HttpOutcome::Failed, texts::MalformedResponse + malformed};
        if (code == CURLE_OUT_OF_MEMORY) // the library's word for a header line longer than it takes
            return HttpOutcome{HttpOutcome::Failed, texts::MalformedResponse + texts::HeaderLineTooLong};
        if (code != CURLE_OK) {
            // The library's words may quote the server's, or the proxy's address: shown, never taken
            // as they are, and never with the proxy's name and password.
            const QString library = outside::shown(proxy::withoutSecrets(
                QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code)), proxy));
            const QString host = QUrl(QString::fromUtf8(url)).host();
            // A proxy that refuses to connect to the server (sign-in, forbidden) answers the same on
            // every try; a proxy's own trouble (5xx) may pass.
            long connectStatus = 0;
            curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
            if (!proxy.isEmpty() && connectStatus >= 300 && connectStatus < 500)
                return HttpOutcome{HttpOutcome::Failed,
                                   texts::proxyRefused(proxy::shownName(proxy), host, int(connectStatus)) + QStringLiteral(": ") + library};
            return HttpOutcome{isDrop(code) ? HttpOutcome::Dropped : HttpOutcome::Failed,
                               failureText(easy, code, host, proxy, library)};
        }
        if (takingBody)
            return HttpOutcome{HttpOutcome::Complete, {}};
        // Ended on a redirect: followed here, by the rules.
        char *next = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
        if (!next)
            return HttpOutcome{HttpOutcome::Failed, texts::MalformedResponse + texts::RedirectWithoutTarget};
        if (hop + 1 > request.limits.maxRedirects)
            return HttpOutcome{HttpOutcome::Failed, texts::TooManyRedirects};
        const QUrl from(QString::fromUtf8(url));
        const QUrl to(QString::fromUtf8(next));
        if (from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https"))
            return HttpOutcome{HttpOutcome::Failed, texts::refusedRedirect(to.scheme())};
        url = next;
        return std::nullopt;
    }

    HttpOutcome run()
    {
        CURL *easy = curl_easy_init();
        if (!easy)
            return {HttpOutcome::Failed, texts::HttpLibraryNotStarted};
        char errorText[CURL_ERROR_SIZE] = {};
        curl_slist *headers = nullptr;
        for (const QByteArray &header : std::as_const(request.headers))
            headers = curl_slist_append(headers, header.constData());
        const QByteArray caFile = request.caFile.toUtf8();
        configure(easy, errorText, headers, caFile);
        QByteArray url = request.url.toUtf8();
        std::optional<HttpOutcome> outcome;
        for (int hop = 0; !outcome; ++hop)
            outcome = requestOnce(easy, errorText, url, hop);
        static const char *const kinds[] = {"complete", "stopped", "dropped", "failed", "cancelled"};
        qCInfo(category()).noquote() << "ended:" << kinds[outcome->kind] << outcome->message;
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        sink->end(*outcome);
        return *outcome;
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
        m_handoff->post([this, worker, outcome] {
            if (worker != m_worker)
                return;
            join();
            if (auto finished = std::move(worker->finished))
                finished(outcome);
        });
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
