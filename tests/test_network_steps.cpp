// The link lookup and the archive download against a scripted server on 127.0.0.1.
#include "pipeline/download/archive_download.h"
#include "pipeline/download/growth_trial.h"
#include "pipeline/lookup/link_lookup.h"
#include "pipeline/system/proxy_settings.h"
#include "pipeline/download/resume_record.h"
#include "pipeline/common/run_details.h"
#include "pipeline/lookup/share_page.h"
#include "pipeline/common/texts.h"
#include "pipeline/disk/file_names.h"
#include "support/archives.h"
#include "support/scripted_http_server.h"
#include "support/test_bytes.h"
#include "support/test_parts.h"
#include "support/test_certificate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>

#include <curl/curl.h>

#include <atomic>
#include <limits>
#include <thread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The limits of every test's requests: a connection made within 5 s; a stall is half a minute
// under 1 KB/s (on a loaded machine a healthy transfer can go a second without a byte), shorter
// only in the tests of the stall rule.
HttpLimits testLimits(int stallSeconds = 30)
{
    HttpLimits limits;
    limits.connectTimeoutMs = 5000;
    limits.stall.seconds = stallSeconds;
    return limits;
}

// The download's retries with short pauses. A transfer counts as stalled after half a minute under
// 1 KB/s: on a loaded machine a healthy one can go a second without a byte, so only the tests of
// the stall rule (stallingRetry) shorten it.
RetryPolicy testRetry(QList<int> pausesMs = {10, 10, 10, 10, 10})
{
    RetryPolicy retry(std::move(pausesMs));
    retry.stall.seconds = 30;
    return retry;
}

// For the tests of the stall rule itself: two quiet seconds are a stall.
RetryPolicy stallingRetry()
{
    RetryPolicy retry = testRetry();
    retry.stall.seconds = 2;
    return retry;
}

struct LookupResult {
    bool done = false;
    std::optional<QString> link;
    std::optional<Failure> failure;
};

ScriptedResponse page(const QByteArray &body, const QByteArray &contentType = "text/html; charset=utf-8")
{
    return {200, "OK", {{"Content-Type", contentType}}, body};
}

ScriptedResponse redirect(const QByteArray &to)
{
    return {302, "Found", {{"Location", to}}, {}};
}

struct DownloadResult {
    bool done = false;
    std::optional<Failure> failure;
    QList<DownloadProgress> chunks;
    QStringList notices;
    int restarts = 0;
    int figuresBeforeRestart = -1; // how many sets of figures came before the first restart
    bool reused = false;
};

QByteArray patterned(qint64 size)
{
    QByteArray body(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        body[i] = char(i * 31 % 251);
    return body;
}

// A file that takes ranges, as a host serves it: 206 for "Range: bytes=a-" or "a-b" when If-Range
// (if any) names its ETag, else 200 with the whole file; "Accept-Ranges: bytes". Each answer is
// paced like a host that caps every connection (a 64 KiB part every 30 ms, about 2 MiB/s).
struct RangedFile {
    QByteArray body;
    QByteArray etag = "\"r1\"";
    // Before the answer to request `index` (from 0): the file may change.
    std::function<void(int index, RangedFile &file)> before;
    // The answer to request `index` for [first, last] (last -1: to the end) may be changed.
    std::function<void(int index, qint64 first, qint64 last, ScriptedResponse &answer)> after;
    struct Answer {
        qint64 first, last; // as asked; last -1 for "a-" or no range
        int status;
        qint64 fromMs, toMs; // when its body is sent
    };
    QList<Answer> answers;
    QElapsedTimer clock;

    ScriptedResponse answer(int index, const QByteArray &head)
    {
        if (!clock.isValid())
            clock.start();
        if (before)
            before(index, *this);
        const QByteArray range = requestHeader(head, "Range");
        const QByteArray ifRange = requestHeader(head, "If-Range");
        qint64 first = 0, last = -1;
        const bool ranged = range.startsWith("bytes=") && (ifRange.isEmpty() || ifRange == etag);
        if (range.startsWith("bytes=")) {
            const QList<QByteArray> ends = range.mid(6).split('-');
            first = ends.value(0).toLongLong();
            last = ends.value(1).isEmpty() ? -1 : ends.value(1).toLongLong();
        }
        ScriptedResponse response;
        if (ranged) {
            response = partialContent(head, body, etag);
            response.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
        } else {
            response = {200, "OK", {{"ETag", etag}, {"Accept-Ranges", "bytes"}}, body};
        }
        response.pieces = int(std::max<qint64>(1, response.body.size() / (64 * 1024)));
        if (after)
            after(index, first, last, response);
        if (response.cutAfter >= 0)
            response.pieces = int(std::max<qint64>(1, response.cutAfter / (64 * 1024)));
        const qint64 now = clock.elapsed();
        answers.append({first, last, response.status, now, now + 30 * response.pieces});
        return response;
    }

    // The most answers whose bodies were being sent at one moment.
    int mostAtOnce() const
    {
        int most = 0;
        for (const Answer &a : answers)
            most = std::max<int>(most, int(std::count_if(answers.begin(), answers.end(), [&](const Answer &b) {
                                     return b.fromMs <= a.fromMs && a.fromMs < b.toMs;
                                 })));
        return most;
    }
    QList<Answer> closedRanges() const
    {
        QList<Answer> closed;
        for (const Answer &a : answers)
            if (a.last >= 0)
                closed << a;
        return closed;
    }
};

// The download in pieces as the tests run it: four connections for any file of 1 MiB or more,
// every one kept by the trial, whose clock runs a second a look; no piece is let go for silence.
// What is decided then depends on the answers, not on this machine's speed.
void inPieces(ArchiveDownload::Settings &s)
{
    s.connections = 4;
    s.minSplitBytes = 1024 * 1024;
    s.smallestStealBytes = 256 * 1024;
    s.probeBytes = 512 * 1024;
    s.growthWindowMs = 600;
    s.judge = [](const growth::Trial &) { return growth::Verdict::Keep; };
    auto look = std::make_shared<qint64>(0);
    s.steadyMs = [look] { return *look += 1000; };
    s.idlePieceMs = std::numeric_limits<int>::max();
}

} // namespace

class NetworkStepsTest : public QObject {
    Q_OBJECT
    QTemporaryDir folder;
    TestCertificate tls;

    LookupResult lookUp(const QString &url, qint64 pageCap = 4 * 1024 * 1024, int stallSeconds = 30)
    {
        LookupResult result;
        LinkLookup step({tls.certificateFile, testLimits(stallSeconds), pageCap, {}});
        connect(&step, &LinkLookup::finished, this, [&](std::optional<QString> link, std::optional<Failure> failure) {
            result = {true, link, failure};
        });
        step.start(url);
        if (!QTest::qWaitFor([&] { return result.done; }, 15000))
            result.failure = Failure::plain(Failure::Kind::Connection, "<the lookup did not end>");
        return result;
    }

    // A lookup with short waits; `waits` gets every countdown value.
    LookupResult lookUpTimed(const QString &url, QList<qint64> *waits = nullptr, qint64 longestWait = 300)
    {
        LookupResult result;
        LinkLookup step({tls.certificateFile, testLimits(), 4 * 1024 * 1024, {10, longestWait, 10}});
        connect(&step, &LinkLookup::finished, this, [&](std::optional<QString> link, std::optional<Failure> failure) {
            result = {true, link, failure};
        });
        connect(&step, &LinkLookup::waiting, this, [&](qint64 left) {
            if (waits)
                *waits << left;
        });
        step.start(url);
        if (!QTest::qWaitFor([&] { return result.done; }, 15000))
            result.failure = Failure::plain(Failure::Kind::Connection, "<the lookup did not end>");
        return result;
    }

    DownloadResult download(const QString &url, const QString &file,
                            const std::function<void(ArchiveDownload::Settings &)> &adjust = {},
                            const std::function<void(const DownloadProgress &)> &watch = {})
    {
        DownloadResult result;
        auto fakeNow = std::make_shared<std::atomic<std::int64_t>>(0);
        ArchiveDownload::Settings settings{file, tls.certificateFile, testLimits(), testRetry(),
                                           [fakeNow] { return fakeNow->fetch_add(400000) + 400000; }, // 0.4 s a reading
                                           {}, {}};
        if (adjust)
            adjust(settings);
        ArchiveDownload step(settings);
        connect(&step, &ArchiveDownload::progress, this, [&](const DownloadProgress &p) {
            result.chunks << p;
            if (watch)
                watch(p);
        });
        connect(&step, &ArchiveDownload::reconnecting, this, [&](const QString &notice) { result.notices << notice; });
        connect(&step, &ArchiveDownload::restarted, this, [&] {
            if (result.restarts++ == 0)
                result.figuresBeforeRestart = int(result.chunks.size());
        });
        connect(&step, &ArchiveDownload::reused, this, [&] { result.reused = true; });
        connect(&step, &ArchiveDownload::finished, this, [&](std::optional<Failure> failure) {
            result.done = true;
            result.failure = failure;
        });
        step.start(url);
        if (!QTest::qWaitFor([&] { return result.done; }, 60000))
            result.failure = Failure::plain(Failure::Kind::Connection, "<the download did not end>");
        return result;
    }

    // An archive as an earlier run leaves it: its bytes, and the record beside it (here one
    // without a validator: the next download starts from the first byte).
    static void leaveEarlierArchive(const QString &path, const QByteArray &bytes)
    {
        QVERIFY(archives::writeFile(path, bytes));
        QVERIFY(archives::writeFile(ArchiveDownload::validatorPath(path), "{\"validator\":\"\",\"total\":\"-1\"}"));
    }

private slots:
    void initTestCase()
    {
        run_details::install();
        QVERIFY(folder.isValid());
        QVERIFY(tls.make(folder));
    }

    // The header parsing that runs on the transfer threads (no regular expressions there).
    void headerParsing()
    {
        const QList<std::pair<QByteArray, int>> lines = {
            {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 404\n", 404}, {"HTTP/2 206 \r\n", 206}, {"HTTP/2.0 302 Found\n", 302},
            {"HTTP/3 599 x\r\n", 599}, {"HTTP/1.1 2000 OK\r\n", -1}, {"HTTP/1.1 600 OK\r\n", -1},
            {"HTTP/1.1 099\r\n", -1}, {"HTTP/1.2 200 OK\r\n", -1}, {"HTTP/1.1 20 OK\r\n", -1},
            {"HTTP/1.1 200 OK", -1}, {"HTTP/1.1 200 O\rK\r\n", -1}, {"HTTP/1.1  200\r\n", -1}, {"HTTP/1.1 2a0\r\n", -1}};
        for (const auto &[line, status] : lines)
            QVERIFY2(http::statusOf(line) == status, line.constData());
        QVERIFY(http::isDigits("0") && http::isDigits("123456789012345678"));
        for (const QByteArray bad : {"", "1000abc", " 1", "1 000", "1234567890123456789", "-1", "+1"})
            QVERIFY2(!http::isDigits(bad), bad.constData());
        qint64 first = 0, last = 0, total = 0;
        QVERIFY(http::parseContentRange("bytes 100-199/200", &first, &last, &total));
        QCOMPARE(first, 100);
        QCOMPARE(last, 199);
        QCOMPARE(total, 200);
        QVERIFY(http::parseContentRange("bytes 5-9/*", &first, &last, &total));
        QCOMPARE(total, -1);
        for (const QByteArray bad : {"bytes */200", "bytes 1-2", "bytes 1-/3", "bytes -2/3", "items 1-2/3", "bytes 1-2/3x",
                                     "bytes 1-2/ 3", "bytes 1/2-3",
                                     // found by fuzzing: a range past its own total, or backwards
                                     "bytes 100000-299999/003000", "bytes 9-5/20", "bytes 0-3/3"})
            QVERIFY2(!http::parseContentRange(bad, &first, &last, &total), bad.constData());
    }

    // The proxy settings of Windows, as WinINet writes them, and libcurl's variables.
    void proxySettings()
    {
        using proxy::manualProxyFor;
        const QList<std::tuple<QString, QString, QString>> manual = { // setting, scheme, proxy
            {"proxy.lan:8080", "https", "proxy.lan:8080"},
            {"proxy.lan:8080", "http", "proxy.lan:8080"},
            {"http=web:80;https=secure:8443;ftp=files:21", "https", "secure:8443"},
            {"http=web:80;https=secure:8443;ftp=files:21", "http", "web:80"},
            {"http=web:80", "https", ""}, // only HTTP goes through it
            {"HTTP=web:80 HTTPS=secure:8443", "https", "secure:8443"},
            {";;https=secure:8443;;", "https", "secure:8443"},
            {"https=", "https", ""},
            {"socks=s:1080", "https", "socks4://s:1080"},
            {"http=web:80;socks=s:1080", "https", "socks4://s:1080"},
            {"https=http://secure:8443", "https", "http://secure:8443"},
            {"", "https", ""},
        };
        for (const auto &[setting, scheme, expected] : manual)
            QVERIFY2(manualProxyFor(setting, scheme) == expected, qPrintable(setting + " / " + scheme));

        const QList<std::tuple<QString, QString, bool>> bypass = { // list, address, bypassed
            {"<local>", "https://intranet/x", true},
            {"<local>", "https://share.example.com/x", false},
            {"<local>", "https://10.0.0.5/x", false},
            {"*.example.com", "https://download1.example.com/x", true},
            {"*.example.com", "https://example.com/x", false},
            {"*.EXAMPLE.com", "https://a.Example.COM/x", true},
            {"10.*", "http://10.1.2.3/x", true},
            {"10.*", "http://110.1.2.3/x", false},
            {"mirror.example.com:8443", "https://mirror.example.com:8443/x", true},
            {"mirror.example.com:8443", "https://mirror.example.com/x", false},
            {"https://*.example.com", "http://a.example.com/x", false},
            {"https://*.example.com", "https://a.example.com/x", true},
            {";; ;", "https://a.example.com/x", false},
            {"a.com;<local>;*.example.com", "https://b.example.com/x", true},
            {"*", "https://anything/x", true},
        };
        for (const auto &[list, address, expected] : bypass)
            QVERIFY2(proxy::bypassed(list, QUrl(address)) == expected, qPrintable(list + " / " + address));

        const QList<std::tuple<QString, QString, bool>> noProxy = { // no_proxy, host, matches
            {"example.com", "example.com", true},       {"example.com", "a.example.com", true},
            {".example.com", "a.example.com", true},    {"example.com", "badexample.com", false},
            {"*", "anything", true},                    {"10.0.0.0/8", "10.2.3.4", true},
            {"10.0.0.0/8", "11.2.3.4", false},          {"127.0.0.1", "127.0.0.1", true},
            {"a.com, b.com", "b.com", true},            {"", "example.com", false},
            {"10.0.0.0/33", "10.2.3.4", false},         {"10.0.0.0/0", "10.2.3.4", false},
        };
        for (const auto &[list, host, expected] : noProxy)
            QVERIFY2(proxy::noProxyMatches(list, host) == expected, qPrintable(list + " / " + host));

        // The environment wins where set; the system answers otherwise.
        QHash<QByteArray, QString> variables;
        auto environment = [&](const char *name) { return variables.value(name); };
        QStringList asked;
        ProxyAnswer system = [&](const QUrl &url) -> std::optional<QString> {
            asked << url.host();
            return url.host() == "direct.example" ? QString() : QStringLiteral("sys:3128");
        };
        const QUrl secure("https://share.example/x"), plain("http://share.example/x");
        QCOMPARE(proxy::proxyFor(secure, environment, system), "http://sys:3128");
        QCOMPARE(proxy::proxyFor(QUrl("https://direct.example/x"), environment, system), "");
        variables["https_proxy"] = "env:8080";
        QCOMPARE(proxy::proxyFor(secure, environment, system), "http://env:8080");
        QCOMPARE(proxy::proxyFor(plain, environment, system), "http://sys:3128"); // http_proxy is its own
        variables["all_proxy"] = "socks5://all:1080";
        QCOMPARE(proxy::proxyFor(plain, environment, system), "socks5://all:1080");
        variables["no_proxy"] = "share.example";
        QCOMPARE(proxy::proxyFor(secure, environment, system), "");
        QCOMPARE(asked, (QStringList{"share.example", "direct.example", "share.example"}));
        variables["no_proxy"] = "xn--bcher-kva.example"; // as written: the ASCII form of bücher.example
        QCOMPARE(proxy::proxyFor(QUrl("https://bücher.example/x"), environment, system), "");
        QCOMPARE(proxy::shownName("http://user:secret@10.0.0.1:8080/"), "10.0.0.1:8080");
    }

    // Through a proxy that will not connect to the server (asks for a sign-in, or forbids it):
    // a clear failure naming the proxy, at once, not a loop of reconnects.
    void aProxyThatRefusesIsAFailure()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        server.routes["/a"] = {200, "OK", {}, "never reached"};
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        const QString name = "127.0.0.1:" + QString::number(proxy.port());
        for (int status : {407, 403}) {
            proxy.refuseWith = status;
            proxy.requests.clear();
            const auto result = download(server.url("/a"), folder.filePath("refused-by-proxy.7z"),
                                         [&](ArchiveDownload::Settings &s) {
                                             s.limits.systemProxy = [&](const QUrl &, const std::atomic<bool> &) { return std::optional(name); };
                                         });
            const QString expected = status == 407
                ? "The proxy " + name + " asks for a sign-in that the installer cannot give (status 407): "
                : "The proxy " + name + " refused to connect to 127.0.0.1 (status 403): ";
            QVERIFY2(result.failure.value_or(Failure{}).text().startsWith(expected),
                     qPrintable(result.failure.value_or(Failure{}).text()));
            QVERIFY(result.notices.isEmpty());
            QCOMPARE(proxy.requests.size(), 1);
            QVERIFY(server.requests.isEmpty());
        }
        // A proxy's own trouble (502) may pass: tried again, as a drop.
        proxy.refuseWith = 502;
        proxy.requests.clear();
        const auto troubled = download(server.url("/a"), folder.filePath("troubled-proxy.7z"), [&](ArchiveDownload::Settings &s) {
            s.limits.systemProxy = [&](const QUrl &, const std::atomic<bool> &) { return std::optional(name); };
            s.retry = testRetry({10, 10});
        });
        QVERIFY(troubled.failure);
        QCOMPARE(troubled.notices.size(), 2);
        QCOMPARE(proxy.requests.size(), 3);

        // A proxy that is not there: named, as the one that refused.
        const QString gone = "127.0.0.1:1";
        const auto unreachable = download(server.url("/a"), folder.filePath("no-proxy.7z"), [&](ArchiveDownload::Settings &s) {
            s.limits.systemProxy = [&](const QUrl &, const std::atomic<bool> &) { return std::optional(gone); };
            s.retry = testRetry({10});
        });
        QVERIFY2(unreachable.failure.value_or(Failure{}).text().startsWith(
                     "The download failed after 2 attempts. The proxy 127.0.0.1:1 refused the connection: "),
                 qPrintable(unreachable.failure.value_or(Failure{}).text()));
    }

    void linkPattern_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link"); // empty: none
        QTest::newRow("first of several") << "<a href=\"https://download1.example/a\">x</a><a href=\"https://download2.example/b\">"
                                          << "https://download1.example/a";
        QTest::newRow("entities kept") << "href=\"https://download9.example/f?a=1&amp;b=2\"" << "https://download9.example/f?a=1&amp;b=2";
        QTest::newRow("upper-case HREF") << "HREF=\"https://download1.example/a\"" << "";
        QTest::newRow("single quotes") << "href='https://download1.example/a'" << "";
        QTest::newRow("other host") << "href=\"https://www.example/a\"" << "";
        QTest::newRow("empty rest") << "href=\"https://download\"" << "https://download";
    }
    void linkPattern()
    {
        QFETCH(QString, text);
        QFETCH(QString, link);
        QCOMPARE(share_page::findPlainLink(text).value_or(QString()), link);
    }

    void pageCharsets_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("text"); // "!" : the decoding fails
        QTest::newRow("utf-8") << QByteArray("ș href") << QByteArray("text/html; charset=UTF-8") << "ș href";
        QTest::newRow("none named: latin-1") << QByteArray("\xe9") << QByteArray("text/html") << "é";
        QTest::newRow("unknown: latin-1") << QByteArray("\xe9") << QByteArray("text/html; charset=x-nothing") << "é";
        QTest::newRow("quoted windows-1250") << QByteArray("\x9a") << QByteArray("text/html; charset=\"windows-1250\"") << "š";
        QTest::newRow("invalid utf-8") << QByteArray("ok \xff\xfe") << QByteArray("text/html; charset=utf-8") << "!";
    }
    void pageCharsets()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, text);
        const auto decoded = LinkLookup::decodePage(body, contentType);
        if (text == "!") {
            QVERIFY(std::holds_alternative<Failure>(decoded));
            QVERIFY(std::get<Failure>(decoded).text().startsWith("Exception: "));
        } else {
            QCOMPARE(std::get<QString>(decoded), text);
        }
    }

    void lookupOverHttpAndHttps()
    {
        const QByteArray html = "<html><a class=\"input\" href=\"https://download1234.mediafire.com/x/modpack%20Zelvar.7z\">";
        for (bool secure : {false, true}) {
            ScriptedHttpServer server;
            QVERIFY(secure ? server.listen(tls.certificate, tls.key) : server.listen());
            server.routes["/file/abc/modpack_Zelvar.7z/file"] = page(html);
            server.routes["/r1"] = redirect("/r2");
            server.routes["/r2"] = redirect("/r3");
            server.routes["/r3"] = redirect("/r4");
            server.routes["/r4"] = redirect("/r5");
            server.routes["/r5"] = redirect("/file/abc/modpack_Zelvar.7z/file");
            server.routes["/r0"] = redirect("/r1");
            server.routes["/nolink"] = page("<a href=\"https://www.mediafire.com\">");
            server.routes["/500"] = {500, "Internal Server Error", {}, "href=\"https://download1/x\""};

            const auto found = lookUp(server.url("/file/abc/modpack_Zelvar.7z/file"));
            QCOMPARE(found.link.value_or("<none>"), "https://download1234.mediafire.com/x/modpack%20Zelvar.7z");
            QVERIFY(!server.requestHeads.last().contains("Authorization"));
            QCOMPARE(lookUp(server.url("/r1")).link.value_or("<none>"), "https://download1234.mediafire.com/x/modpack%20Zelvar.7z");
            const auto tooMany = lookUp(server.url("/r0"));
            QVERIFY(!tooMany.link);
            QCOMPARE(tooMany.failure.value_or(Failure{}).text(), "Too many redirects");
            QCOMPARE(lookUp(server.url("/nolink")).failure->text(), "Exception: Could not find direct download link");
            QCOMPARE(lookUp(server.url("/missing")).failure->text(), "Exception: Failed to load MediaFire page");
            QCOMPARE(lookUp(server.url("/500")).failure->text(), "Exception: Failed to load MediaFire page");
        }
    }

    void lookupRefusesHttpsDowngradeAndReportsNetworkFailures()
    {
        ScriptedHttpServer plain, secure;
        QVERIFY(plain.listen());
        QVERIFY(secure.listen(tls.certificate, tls.key));
        plain.routes["/page"] = page("href=\"https://download1/x\"");
        secure.routes["/down"] = redirect(plain.url("/page").toUtf8());
        const auto downgraded = lookUp(secure.url("/down"));
        QVERIFY(!downgraded.link);
        QVERIFY(plain.requests.isEmpty());

        QCOMPARE(downgraded.failure->text(), "Refused a redirect from https to http");

        const QString url = plain.url("/page");
        plain = ScriptedHttpServer(); // nobody listens there any more
        const auto refused = lookUp(url);
        QVERIFY(refused.failure);
        QVERIFY2(refused.failure->text().startsWith("127.0.0.1 refused the connection: Failed to connect to 127.0.0.1"),
                 qPrintable(refused.failure->text()));
    }

    // The page is read up to a cap, and a server that goes quiet ends the lookup.
    void lookupHasItsBounds()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray big = QByteArray(1200000, ' ') + "href=\"https://download1/x\"";
        server.routes["/announced"] = page(big);
        ScriptedResponse unannounced = page(big);
        unannounced.announceLength = false;
        server.routes["/unannounced"] = unannounced;
        ScriptedResponse quiet = page(big);
        quiet.stallAfter = 10;
        server.routes["/quiet"] = quiet;

        for (const char *path : {"/announced", "/unannounced"}) {
            const auto result = lookUp(server.url(path), 1024 * 1024);
            QCOMPARE(result.failure.value_or(Failure{}).text(), "Exception: The share page is larger than 1.0 MB");
        }
        QCOMPARE(lookUp(server.url("/announced"), 2 * 1024 * 1024).link.value_or("<none>"), "https://download1/x");
        // Ended by the stall rule (two quiet seconds here), not by the helper's wait.
        const auto stalled = lookUp(server.url("/quiet"), 4 * 1024 * 1024, 2);
        QVERIFY2(stalled.failure && stalled.failure->text().startsWith("The transfer from 127.0.0.1 almost stopped (under 1 KB/s): "
                                                                     "Operation too slow"),
                 qPrintable(stalled.failure.value_or(Failure{}).text()));
    }

    // Every form of the share page the host serves, as fixtures: the link found, or what the page
    // says instead, with the host's number.
    void shareForms_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("pageUrl"); // empty: the share address
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("link");
        QTest::addColumn<qint64>("number"); // errno, or the seconds of a wait
        const QString error = "https://www.host.example/error.php?errno=320";
        QTest::newRow("plain") << "plain" << "" << "link" << "https://download1234.host.example/abc/modpack_Zelvar.7z" << 0LL;
        QTest::newRow("scrambled") << "scrambled" << "" << "link"
                                   << "https://download5678.host.example/xyz/modpack_Zelvar.7z?t=1&k=2" << 0LL;
        QTest::newRow("plain before scrambled") << "scrambled_and_plain" << "" << "link"
                                                << "https://download1111.host.example/plain/modpack_Zelvar.7z" << 0LL;
        QTest::newRow("scrambled, not base64") << "scrambled_not_base64" << "" << "nothing" << "" << 0LL;
        QTest::newRow("scrambled to http") << "scrambled_http" << "" << "nothing" << "" << 0LL;
        QTest::newRow("scrambled to garbage") << "scrambled_garbage" << "" << "nothing" << "" << 0LL;
        QTest::newRow("protocol-relative, &amp; decoded") << "protocol_relative" << "" << "link"
                                                           << "https://download4444.host.example/q/modpack_Zelvar.7z?a=1&b=2" << 0LL;
        QTest::newRow("removed: errno in the address") << "error_removed" << error << "removed" << "" << 320LL;
        QTest::newRow("removed: errno in the page") << "error_in_page" << "" << "removed" << "" << 380LL;
        QTest::newRow("removed: no number") << "error_removed" << "" << "removed" << "" << 0LL;
        QTest::newRow("captcha") << "captcha" << "" << "captcha" << "" << 0LL;
        QTest::newRow("password form") << "password" << "" << "password" << "" << 0LL;
        QTest::newRow("password prompt") << "password_prompt_only" << "" << "password" << "" << 0LL;
        // Its "download anyway" link is not taken: the player reads the host's warning first.
        QTest::newRow("malware advisory") << "malware" << "" << "malware advisory" << "" << 0LL;
        QTest::newRow("bot challenge") << "challenge" << "" << "bot check" << "" << 0LL;
        QTest::newRow("download limit") << "limit" << "" << "wait" << "" << 42LL;
        QTest::newRow("unavailable for seconds") << "unavailable_seconds" << "" << "wait" << "" << 30LL;
        QTest::newRow("unavailable") << "unavailable" << "" << "temporarily unavailable" << "" << 0LL;
        QTest::newRow("repair link") << "repair" << "" << "continue page" << "https://www.host.example/download_repair.php?qkey=abc&dkey=d3f5" << 0LL;
        QTest::newRow("continue button") << "continue" << "" << "continue page"
                                         << "https://www.host.example/file/abc/modpack_Zelvar.7z/file?dkey=z" << 0LL;
        QTest::newRow("nothing") << "nothing" << "" << "nothing" << "" << 0LL;
    }
    void shareForms()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, pageUrl);
        QFETCH(QString, kind);
        QFETCH(QString, link);
        QFETCH(qint64, number);
        QFile file(QStringLiteral(ZELVAR_FIXTURES "/share_pages/%1.html").arg(fixture));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto reading = share_page::read(QString::fromUtf8(file.readAll()),
                                              pageUrl.isEmpty() ? "https://www.host.example/file/abc/modpack_Zelvar.7z/file" : pageUrl);
        QCOMPARE(share_page::kindName(reading.kind), kind);
        QCOMPARE(reading.link, link);
        QCOMPARE(reading.kind == share_page::Reading::Kind::Wait ? reading.seconds : qint64(reading.number), number);
    }

    // The request looks like a browser's; a share address that answers with the file gives its
    // address from the head alone, whatever its size.
    void shareAddressAnsweringWithTheFile()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedResponse file{200, "OK", {{"Content-Type", "application/x-7z-compressed"},
                                          {"Content-Disposition", "attachment; filename=\"modpack_Zelvar.7z\""}}};
        file.announcedLength = qint64(1) << 30;
        file.zeros = qint64(1) << 30;
        server.routes["/file"] = file;
        server.routes["/hotlinked"] = redirect("/file");
        ScriptedResponse octets{200, "OK", {{"Content-Type", "application/octet-stream"}}};
        octets.zeros = qint64(1) << 30;
        server.routes["/octets"] = octets;

        // The peak of this process's memory, from here on.
        const auto peakKiB = [] {
            QFile status("/proc/self/status");
            status.open(QIODevice::ReadOnly);
            const QByteArray text = status.readAll();
            const qsizetype at = text.indexOf("VmHWM:");
            return text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).toLongLong();
        };
        QFile clear("/proc/self/clear_refs");
        QVERIFY(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
        clear.close();
        const qint64 before = peakKiB();
        for (const char *path : {"/file", "/hotlinked", "/octets"}) {
            const int requests = int(server.requests.size());
            const auto found = lookUp(server.url(path));
            QCOMPARE(found.link.value_or("<none>"), server.url(path == QByteArray("/octets") ? "/octets" : "/file"));
            QCOMPARE(server.requests.size() - requests, path == QByteArray("/hotlinked") ? 2 : 1);
        }
        QVERIFY2(server.bodyBytesSent < 64 * 1024 * 1024, qPrintable(QString::number(server.bodyBytesSent)));
        QVERIFY2(peakKiB() - before < 48 * 1024, qPrintable(QStringLiteral("%1 KiB more at the peak").arg(peakKiB() - before)));

        // The page request's headers are a browser's.
        const QByteArray head = server.requestHeads.first();
        QCOMPARE(requestHeader(head, "User-Agent"), QByteArray(http::UserAgent));
        QCOMPARE("Accept: " + requestHeader(head, "Accept"), QByteArray(http::PageAccept));
        QCOMPARE("Accept-Language: " + requestHeader(head, "Accept-Language"), QByteArray(http::PageAcceptLanguage));
    }

    // Pages that say why there is no link end the lookup with that, in one request, and the
    // host's number; a refusal that is not the host's challenge stays a page not loaded.
    void sharePagesThatGiveNoLink()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.routes["/file/gone"] = redirect("/error.php?errno=320");
        server.routes["/error.php?errno=320"] =
            page("<html><body><div class=\"error_msg_title\">Something appears to be missing...</div></body></html>");
        server.routes["/captcha"] = page("<form name=\"form_captcha\"></form>");
        server.routes["/challenge"] = {403, "Forbidden", {{"Content-Type", "text/html; charset=UTF-8"}},
                                       "<html><head><title>Just a moment...</title></head><body></body></html>"};
        server.routes["/forbidden"] = {403, "Forbidden", {{"Content-Type", "text/html"}}, "<html><body>No.</body></html>"};
        struct Case {
            const char *path;
            Failure::Kind kind;
            QString text;
        };
        const QString captchaPage = server.url("/captcha");
        for (const Case &c : {Case{"/file/gone", Failure::Kind::FileRemoved, texts::fileRemoved(320)},
                              Case{"/captcha", Failure::Kind::NeedsBrowser, texts::captchaAsked(captchaPage)},
                              Case{"/challenge", Failure::Kind::BotCheck, texts::BotCheck},
                              Case{"/forbidden", Failure::Kind::PageNotLoaded, "Exception: " + texts::PageNotLoaded}}) {
            const auto result = lookUp(server.url(c.path));
            QVERIFY2(!result.link && result.failure, c.path);
            QCOMPARE(result.failure->kind, c.kind);
            QCOMPARE(result.failure->text(), c.text);
            QCOMPARE(result.failure->banner(), texts::LookupErrorPrefix + c.text);
        }
        QCOMPARE(texts::fileRemoved(320), "Gazda fișierului spune că arhiva a fost ștearsă de proprietar sau de gazdă "
                                          "(eroarea 320). Echipa Zelvar trebuie să publice un link nou: anunță-i, apoi "
                                          "încearcă din nou după ce apare.");
        QCOMPARE(server.requests.count("/captcha"), 1);
    }

    // A page that asks for a wait is waited for, counting down, and looked at once more; a wait
    // over the limit, or asked for twice, ends the lookup. A repair link is followed once.
    void sharePagesThatAskForAWait()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray limit = "<html><script>var limitReachedTTL = 3;</script></html>";
        const QByteArray link = "<a href=\"https://download1/x\">";
        server.handlers["/limited"] = [&](int index, const QByteArray &) { return page(index == 0 ? limit : link); };
        server.routes["/always"] = page(limit);
        server.routes["/long"] = page("<html><script>var limitReachedTTL = 3600;</script></html>");
        server.routes["/busy"] = page("<html><h1>Temporarily unavailable</h1><p>Try again in 2 seconds.</p></html>");
        server.handlers["/repair"] = [&](int index, const QByteArray &) {
            return page(index == 0 ? "<a href=\"/download_repair.php?dkey=1\">" : link);
        };
        server.routes["/download_repair.php?dkey=1"] = page("<a id=\"continue-btn\" href=\"/repair\">");

        QList<qint64> waits;
        QCOMPARE(lookUpTimed(server.url("/limited"), &waits).link.value_or("<none>"), "https://download1/x");
        QCOMPARE(waits, (QList<qint64>{3, 2, 1}));
        QCOMPARE(server.requests.count("/limited"), 2);

        const auto twice = lookUpTimed(server.url("/always"));
        QCOMPARE(twice.failure.value_or(Failure{}).text(), texts::HostStillWaiting);
        QCOMPARE(server.requests.count("/always"), 2);

        waits.clear();
        const auto tooLong = lookUpTimed(server.url("/long"), &waits);
        QCOMPARE(tooLong.failure.value_or(Failure{}).kind, Failure::Kind::HostBusy);
        QCOMPARE(tooLong.failure->text(), texts::hostLimitTooLong(3600));
        QVERIFY(tooLong.failure->text().contains("pentru încă 1 oră (limita"));
        QVERIFY(waits.isEmpty());
        QCOMPARE(server.requests.count("/long"), 1);

        const auto busy = lookUpTimed(server.url("/busy"), &waits);
        QCOMPARE(busy.failure.value_or(Failure{}).text(), texts::HostStillWaiting);
        QCOMPARE(waits.first(), 2);

        // The repair page is followed; its continue button is not (once only).
        const auto repaired = lookUpTimed(server.url("/repair"));
        QCOMPARE(repaired.failure.value_or(Failure{}).text(), "Exception: " + texts::LinkNotFound);
        QCOMPARE(server.requests.count("/download_repair.php?dkey=1"), 1);
        QCOMPARE(server.requests.count("/repair"), 1);
    }

    void downloadWritesTheBodyAndReportsEveryChunk()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        QByteArray body(3 * 1024 * 1024 + 7, '\0');
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i * 31 % 251);
        server.routes["/archive"] = {200, "OK", {}, body, true, -1, 6};
        const QString file = folder.filePath("archive-ok.7z");
        leaveEarlierArchive(file, QByteArray(10 * 1024 * 1024, 'x')); // a longer archive from an earlier run
        const auto result = download(server.url("/archive"), file);
        QVERIFY2(!result.failure, qPrintable(result.failure ? result.failure->text() : ""));
        QCOMPARE(archives::readFile(file), body);
        QCOMPARE(requestHeader(server.requestHeads.last(), "User-Agent"), QByteArray(http::UserAgent)); // the page's, as a browser
        QVERIFY(result.chunks.size() >= 2);
        double last = 0;
        for (const auto &chunk : result.chunks) {
            QVERIFY(chunk.progress > last);
            last = chunk.progress;
        }
        QCOMPARE(result.chunks.last().progress, 1.0);
        QVERIFY(result.chunks.last().status.startsWith("3.0 MB descărcat / 3.0 MB\nViteză descărcare: "));
        QCOMPARE(result.chunks.last().status.count('\n'), 1); // exact length: no time left
    }

    // Figures go out at most once a frame as chunks come; the chunks that came last before the
    // server went quiet are shown all the same (here the clock stands still: only the first
    // chunk would be).
    void theLastChunksBeforeAPauseAreShown()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        ScriptedResponse quiet{200, "OK", {}, QByteArray(3 * 1024 * 1024, 'q'), true, -1, 4};
        quiet.stallAfter = 2 * 1024 * 1024;
        server.routes["/archive"] = quiet;
        ArchiveDownload::Settings settings{folder.filePath("paused.7z"), tls.certificateFile, testLimits(), testRetry(),
                                           [] { return std::int64_t(1000000000); }, {}, {}};
        settings.retry.stall.seconds = 30;
        settings.connections = 1;
        ArchiveDownload step(settings);
        QString shown;
        connect(&step, &ArchiveDownload::progress, this, [&](const DownloadProgress &p) { shown = p.status; });
        step.start(server.url("/archive"));
        QVERIFY2(QTest::qWaitFor([&] { return shown.startsWith("2.0 MB descărcat / 3.0 MB"); }, 10000), qPrintable(shown));
        step.cancel();
    }

    void downloadWithoutLengthOrLongerThanAnnounced()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body(300000, 'z');
        server.routes["/nolength"] = {200, "OK", {}, body, false, -1, 3};
        auto result = download(server.url("/nolength"), folder.filePath("nolength.7z"));
        QVERIFY(!result.failure);
        QCOMPARE(archives::readFile(folder.filePath("nolength.7z")).size(), body.size());
        for (const auto &chunk : result.chunks) {
            QCOMPARE(chunk.progress, 0.0);
            QVERIFY(!chunk.status.contains("/ "));
            QVERIFY(!chunk.status.contains("Timp estimat"));
        }
    }

    void downloadFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("404") << 404 << "HttpException: Failed to download file (Status 404)";
        QTest::newRow("500") << 500 << "HttpException: Failed to download file (Status 500)";
        QTest::newRow("206") << 206 << "HttpException: Failed to download file (Status 206)";
    }
    void downloadFailures()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.routes["/archive"] = {status, "Whatever", {}, QByteArray(200000, 'q')};
        const QString file = folder.filePath(QStringLiteral("failed-%1.7z").arg(QTest::currentDataTag()));
        leaveEarlierArchive(file, "earlier archive");
        const auto result = download(server.url("/archive"), file);
        QVERIFY(result.done);
        QCOMPARE(result.failure.value_or(Failure{}).text(), text);
        QCOMPARE(archives::readFile(file), QByteArray("earlier archive")); // never opened
        QVERIFY(result.chunks.isEmpty());
        QCOMPARE(server.requests.size(), 1); // a status is an answer, not a drop: no retry
    }

    // Framing that cannot be trusted is an error, never a short "OK".
    void malformedAnswersFail_data()
    {
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QList<QByteArray>>("lengths");
        QTest::addColumn<QString>("text"); // empty: the download succeeds
        QTest::newRow("letters after the digits") << QByteArray() << QList<QByteArray>{"1000abc"} << "Content-Length";
        QTest::newRow("empty length") << QByteArray() << QList<QByteArray>{""} << "Content-Length";
        QTest::newRow("a list") << QByteArray() << QList<QByteArray>{"1000, 1000"} << "Content-Length";
        QTest::newRow("two lengths") << QByteArray() << QList<QByteArray>{"1000", "999"} << "Content-Length";
        QTest::newRow("status 2000") << QByteArray("HTTP/1.1 2000 OK") << QList<QByteArray>{"1000"} << "response code";
        QTest::newRow("same length twice") << QByteArray() << QList<QByteArray>{"1000", "1000"} << "";
    }
    void malformedAnswersFail()
    {
        QFETCH(QByteArray, statusLine);
        QFETCH(QList<QByteArray>, lengths);
        QFETCH(QString, text);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedResponse response{200, "OK", {}, QByteArray(1000, 'b'), false};
        for (const QByteArray &length : lengths)
            response.headers.append({"Content-Length", length});
        response.statusLine = statusLine;
        server.routes["/a"] = response;
        const QString file = folder.filePath("malformed.7z");
        const auto result = download(server.url("/a"), file);
        QVERIFY(result.done);
        if (text.isEmpty()) {
            QVERIFY(!result.failure);
            QCOMPARE(archives::readFile(file), QByteArray(1000, 'b'));
            return;
        }
        QVERIFY(result.failure);
        QVERIFY2(result.failure->text().contains(text), qPrintable(result.failure->text()));
        QCOMPARE(server.requests.size(), 1);
    }

    // An interim answer's headers do not count for the final one.
    void interimAnswersAreSkipped()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedResponse response{200, "OK", {}, "the archive"};
        response.interim = "HTTP/1.1 103 Early Hints\r\nContent-Length: 5\r\nLink: </x>\r\n\r\n";
        server.routes["/a"] = response;
        const auto result = download(server.url("/a"), folder.filePath("interim.7z"));
        QVERIFY(!result.failure);
        QCOMPARE(archives::readFile(folder.filePath("interim.7z")), QByteArray("the archive"));
    }

    // Drops and stalls in the middle of the body: the download goes on from the bytes on
    // disk, checked against the first answer, or starts over when the answer does not fit.
    void resumeAfterADrop_data()
    {
        QTest::addColumn<QString>("drop");    // "cut" or "stall"
        QTest::addColumn<QString>("answer");  // what the resumed request gets
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("notices");
        QTest::newRow("cut, 206") << "cut" << "206" << 2 << 1;
        QTest::newRow("stall, 206") << "stall" << "206" << 2 << 1;
        QTest::newRow("cut, 200 starts over") << "cut" << "200" << 2 << 1;
        QTest::newRow("cut, wrong range starts over") << "cut" << "wrong range" << 3 << 1;
        QTest::newRow("cut, other total starts over") << "cut" << "other total" << 3 << 1;
        QTest::newRow("cut, 416 starts over") << "cut" << "416" << 3 << 1;
        QTest::newRow("cut, a short part, then the rest") << "cut" << "short" << 3 << 2;
    }
    void resumeAfterADrop()
    {
        QFETCH(QString, drop);
        QFETCH(QString, answer);
        QFETCH(int, requests);
        QFETCH(int, notices);
        const QByteArray body = patterned(3 * 1024 * 1024 + 11);
        const qint64 half = 1600 * 1024;
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        QList<QByteArray> heads;
        server.handlers["/a"] = [&](int index, const QByteArray &head) -> ScriptedResponse {
            heads << head;
            if (index == 0) {
                ScriptedResponse first{200, "OK", {{"ETag", "\"v1\""}}, body};
                (drop == "cut" ? first.cutAfter : first.stallAfter) = half;
                return first;
            }
            if (index == 1 && answer == "200")
                return {200, "OK", {{"ETag", "\"v1\""}}, body};
            if (index == 1 && answer == "wrong range")
                return {206, "Partial Content", {{"Content-Range", "bytes 10-20/" + QByteArray::number(body.size())}},
                        body.mid(10, 11)};
            if (index == 1 && answer == "416")
                return {416, "Range Not Satisfiable", {{"Content-Range", "bytes */" + QByteArray::number(body.size())}}, ""};
            if (index == 1 && answer == "short") // a part of the rest only, framed correctly
                return {206, "Partial Content",
                        {{"ETag", "\"v1\""}, {"Content-Range", "bytes " + QByteArray::number(half) + '-' + QByteArray::number(half + 99999)
                                               + '/' + QByteArray::number(body.size())}},
                        body.mid(half, 100000)};
            if (index == 1 && answer == "other total")
                return {206, "Partial Content",
                        {{"Content-Range", "bytes " + QByteArray::number(half) + "-99999999/100000000"}},
                        body.mid(half)};
            if (requestHeader(head, "Range").isEmpty())
                return {200, "OK", {{"ETag", "\"v1\""}}, body};
            return partialContent(head, body, "\"v1\"");
        };
        const QString file = folder.filePath("resumed.7z");
        const auto result = download(server.url("/a"), file, [&](ArchiveDownload::Settings &s) {
            if (drop == "stall")
                s.retry = stallingRetry();
        });
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(file) == body);
        QCOMPARE(heads.size(), requests);
        QCOMPARE(requestHeader(heads[1], "Range"), "bytes=" + QByteArray::number(half) + "-");
        QCOMPARE(requestHeader(heads[1], "If-Range"), QByteArray("\"v1\""));
        if (answer == "short")
            QCOMPARE(requestHeader(heads[2], "Range"), "bytes=" + QByteArray::number(half + 100000) + "-");
        else if (requests == 3)
            QVERIFY(requestHeader(heads[2], "Range").isEmpty());
        QCOMPARE(result.notices.size(), notices);
        QCOMPARE(result.notices.first(), texts::reconnecting(2, 6));
        QCOMPARE(result.notices.first(), "Conexiunea s-a întrerupt. Reiau descărcarea (încercarea 2 din 6)…");
        QCOMPARE(result.chunks.last().progress, 1.0);
        // Kept with the complete archive until the install is done: a failed extraction does
        // not cost a second download.
        QVERIFY(QFile::exists(ArchiveDownload::validatorPath(file)));
    }

    // Through a proxy that tunnels HTTPS: its own answer to CONNECT is not the server's, on the
    // first request or on a resumed one.
    void downloadThroughAProxy()
    {
        const QByteArray body = patterned(2 * 1024 * 1024);
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        server.handlers["/a"] = [&](int index, const QByteArray &head) {
            if (index > 0)
                return partialContent(head, body, "\"v1\"");
            ScriptedResponse first{200, "OK", {{"ETag", "\"v1\""}}, body};
            first.cutAfter = 900000;
            return first;
        };
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
        const QString file = folder.filePath("proxied.7z");
        const auto result = download(server.url("/a"), file);
        qunsetenv("https_proxy");
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(file) == body);
        QCOMPARE(proxy.tunnels, 2);
        QCOMPARE(server.requests.size(), 2);
    }

    void attemptsRunOutWithTheLastReason()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body(300000, 'c');
        server.handlers["/a"] = [&](int, const QByteArray &) {
            ScriptedResponse cut{200, "OK", {}, body};
            cut.cutAfter = 1000;
            return cut;
        };
        const auto result = download(server.url("/a"), folder.filePath("exhausted.7z"));
        QVERIFY(result.done && result.failure);
        QVERIFY2(result.failure->text().startsWith(
                     "The download failed after 6 attempts. The connection to 127.0.0.1 was lost: transfer closed with"),
                 qPrintable(result.failure->text()));
        QCOMPARE(result.notices.size(), 5);
        QCOMPARE(result.notices.last(), texts::reconnecting(6, 6)); // as the failure counts them
        QCOMPARE(server.requests.size(), 6);

        // Nobody listening at all: the same attempts, then the connection's own failure.
        const QString url = server.url("/a");
        server = ScriptedHttpServer();
        const auto refused = download(url, folder.filePath("refused.7z"));
        QVERIFY(refused.failure
                && refused.failure->text().startsWith("The download failed after 6 attempts. 127.0.0.1 refused the "
                                                    "connection: Failed to connect to 127.0.0.1"));
        QCOMPARE(refused.notices.size(), 5);
    }

    // A link that expired while the download was dropped is looked up again, once.
    void expiredLinkIsLookedUpAgain()
    {
        const QByteArray body = patterned(2 * 1024 * 1024);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.handlers["/old"] = [&](int index, const QByteArray &) {
            if (index > 0)
                return ScriptedResponse{410, "Gone", {}, "expired"};
            ScriptedResponse first{200, "OK", {{"ETag", "\"v1\""}}, body};
            first.cutAfter = 700000;
            return first;
        };
        server.handlers["/fresh"] = [&](int, const QByteArray &head) { return partialContent(head, body, "\"v1\""); };
        int lookups = 0;
        const QString file = folder.filePath("expired.7z");
        auto result = download(server.url("/old"), file, [&](ArchiveDownload::Settings &s) {
            s.relookup = [&](std::function<void(std::optional<QString>)> answer) {
                ++lookups;
                answer(server.url("/fresh"));
            };
        });
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(file) == body);
        QCOMPARE(lookups, 1);
        QCOMPARE(server.requests, (QList<QByteArray>{"/old", "/old", "/fresh"}));

        // The fresh link expired too: no second lookup, the status is the failure.
        server.requests.clear();
        server.handlers["/fresh"] = [&](int, const QByteArray &) { return ScriptedResponse{404, "Not Found", {}, ""}; };
        QFile::remove(file);
        result = download(server.url("/old"), file, [&](ArchiveDownload::Settings &s) {
            s.relookup = [&](std::function<void(std::optional<QString>)> answer) {
                ++lookups;
                answer(server.url("/fresh"));
            };
        });
        QCOMPARE(result.failure.value_or(Failure{}).text(), "HttpException: Failed to download file (Status 404)");
        QCOMPARE(lookups, 2);
    }

    // The partial archive of an earlier run is resumed only when its validator says which
    // answer it came from; without one the download starts from byte 0.
    void resumeAcrossRuns()
    {
        const QByteArray body = patterned(1024 * 1024);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        QList<QByteArray> heads;
        server.handlers["/a"] = [&](int, const QByteArray &head) {
            heads << head;
            return requestHeader(head, "Range").isEmpty() ? ScriptedResponse{200, "OK", {{"ETag", "\"v1\""}}, body}
                                                          : partialContent(head, body, "\"v1\"");
        };
        const QString file = folder.filePath("across.7z");
        QVERIFY(archives::writeFile(file, body.left(400000)));
        QVERIFY(archives::writeFile(ArchiveDownload::validatorPath(file), "{\"validator\":\"\\\"v1\\\"\",\"total\":\"1048576\"}"));
        auto result = download(server.url("/a"), file);
        QVERIFY(!result.failure);
        QVERIFY(archives::readFile(file) == body);
        QCOMPARE(requestHeader(heads.last(), "Range"), QByteArray("bytes=400000-"));
        QCOMPARE(requestHeader(heads.last(), "If-Range"), QByteArray("\"v1\""));
        // Speed counts this transfer's bytes only: 648576 bytes in the first whole second.
        QVERIFY2(result.chunks.last().status.startsWith("1.0 MB descărcat / 1.0 MB\nViteză descărcare: "),
                 qPrintable(result.chunks.last().status));

        leaveEarlierArchive(file, QByteArray(400000, 'x')); // no validator to resume by
        result = download(server.url("/a"), file);
        QVERIFY(!result.failure);
        QVERIFY(archives::readFile(file) == body);
        QVERIFY(requestHeader(heads.last(), "Range").isEmpty());
    }

    // No room for what is still to come, or a write that fails: the system's words and the place.
    void diskProblems()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.routes["/a"] = {200, "OK", {}, QByteArray(3 * 1024 * 1024, 'd')};
        const QString file = folder.filePath("nospace.7z");
        auto result = download(server.url("/a"), file, [](ArchiveDownload::Settings &s) {
            s.freeSpace = [](const QString &) { return qint64(1024 * 1024); };
        });
        QCOMPARE(result.failure.value_or(Failure{}).text(),
                 "Not enough free space in " + folder.path() + ": 3.0 MB needed, 1.0 MB free");
        QVERIFY(!QFile::exists(file));
        QVERIFY(result.chunks.isEmpty());

        // An old archive that the new one replaces frees its room first: it counts as free.
        leaveEarlierArchive(file, QByteArray(3 * 1024 * 1024, 'o'));
        result = download(server.url("/a"), file, [](ArchiveDownload::Settings &s) {
            s.freeSpace = [](const QString &) { return qint64(1024 * 1024); };
        });
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QCOMPARE(archives::readFile(file), QByteArray(3 * 1024 * 1024, 'd'));

        // A disk that fills up under a download whose length was not announced: the writes
        // come up short before they fail. A small file system of its own (root only).
        const QString small = folder.filePath("small disk");
        QVERIFY(QDir().mkpath(small));
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", small});
        if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
            QSKIP("a small file system cannot be mounted here (not root)");
        ScriptedResponse unannounced{200, "OK", {}, QByteArray(3 * 1024 * 1024, 'd'), false};
        server.routes["/unannounced"] = unannounced;
        const QString full = small + "/full.7z";
        result = download(server.url("/unannounced"), full);
        QProcess::execute("umount", {small});
        QCOMPARE(result.failure.value_or(Failure{}).text(), "Could not write " + full + ": No space left on device");
    }

    // What an earlier run left is trusted only as far as it is plain: a link in the place of the
    // archive is left alone, never written through, and a validator goes into the request only
    // when it is a well-formed ETag or date.
    void localFilesAreTrustedOnlyThatFar_data()
    {
        QTest::addColumn<QByteArray>("validator");
        QTest::addColumn<bool>("linked"); // the partial archive is a link to an outside file
        QTest::addColumn<bool>("resumed");
        QTest::newRow("an ETag") << QByteArray("\"v1\"") << false << true;
        QTest::newRow("a date") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << false << true;
        QTest::newRow("a line feed and a header of its own") << QByteArray("\"v1\"\r\nX-Injected: yes") << false << false;
        QTest::newRow("a control character") << QByteArray("\"v\x01\"") << false << false;
        QTest::newRow("a weak ETag") << QByteArray("W/\"v1\"") << false << false;
        QTest::newRow("far too long") << "\"" + QByteArray(300, 'a') + "\"" << false << false;
        QTest::newRow("not a date") << QByteArray("yesterday") << false << false;
        QTest::newRow("the archive is a link") << QByteArray("\"v1\"") << true << false;
    }
    void localFilesAreTrustedOnlyThatFar()
    {
        QFETCH(QByteArray, validator);
        QFETCH(bool, linked);
        QFETCH(bool, resumed);
        const QByteArray body = patterned(1024 * 1024);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.handlers["/a"] = [&](int, const QByteArray &head) {
            ScriptedResponse answer = requestHeader(head, "Range").isEmpty()
                                          ? ScriptedResponse{200, "OK", {{"ETag", "\"v1\""}}, body}
                                          : partialContent(head, body, "\"v1\"");
            answer.headers.append(qMakePair(QByteArray("Last-Modified"), QByteArray("Sun, 06 Nov 1994 08:49:37 GMT")));
            return answer;
        };
        const QString file = folder.filePath(QStringLiteral("trusted-%1.7z").arg(QTest::currentDataTag()));
        const QString outside = folder.filePath("outside.bin");
        QVERIFY(archives::writeFile(outside, body.left(300000)));
        if (linked)
            QVERIFY(QFile::link(outside, file));
        else
            QVERIFY(archives::writeFile(file, body.left(300000)));
        QJsonObject record{{"validator", QString::fromLatin1(validator)}, {"total", QString::number(body.size())}};
        QVERIFY(archives::writeFile(ArchiveDownload::validatorPath(file), QJsonDocument(record).toJson()));
        const auto result = download(server.url("/a"), file);
        QCOMPARE(archives::readFile(outside), body.left(300000)); // never written through
        if (linked) {
            // Not the installer's: left as it is, and named.
            QCOMPARE(result.failure.value_or(Failure{}).text(), texts::notTheInstallers(file));
            QVERIFY(QFileInfo(file).isSymLink());
            QVERIFY(server.requestHeads.isEmpty());
            return;
        }
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(file) == body);
        const QByteArray head = server.requestHeads.last();
        QCOMPARE(requestHeader(head, "Range"), resumed ? QByteArray("bytes=300000-") : QByteArray());
        QVERIFY(!head.contains("X-Injected"));
        QCOMPARE(server.requestHeads.size(), 1);
    }

    // Only what the installer made is written or removed: an archive without the record that
    // names it (the player's own download), one whose record names another file, a file with
    // other names, and links put in place of the archive or of its folder after the checks
    // (while the server is asked) are left as they are.
    void onlyTheInstallersFiles_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("failure"); // <file> for the archive's path
        QTest::newRow("the player's own archive") << "no record" << texts::notTheInstallers("<file>");
        QTest::newRow("a record naming another file") << "other file" << texts::notTheInstallers("<file>");
        QTest::newRow("a hard link to the player's file") << "hard link" << texts::notTheInstallers("<file>");
        QTest::newRow("a link put in the archive's place")
            << "planted file link" << "Could not write <file>: a file the installer did not make has that name";
        QTest::newRow("a link put in the folder's place")
            << "planted folder link" << "Could not write <file>: it is a link, not the installer's own";
    }
    void onlyTheInstallersFiles()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, failure);
        QTemporaryDir base;
        const QString downloads = base.filePath(file_names::DownloadsFolder), file = downloads + '/' + file_names::Archive;
        const QString document = base.filePath("document.txt"), elsewhere = base.filePath("elsewhere");
        QVERIFY(QDir().mkpath(downloads));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(archives::writeFile(document, "the player's document"));
        QVERIFY(archives::writeFile(elsewhere + '/' + file_names::Archive, "another folder's archive"));
        if (obstacle == "no record") {
            QVERIFY(archives::writeFile(file, "saved by the browser"));
        } else if (obstacle == "other file") {
            QVERIFY(archives::writeFile(file, "saved by the browser"));
            QVERIFY(archives::writeFile(ArchiveDownload::validatorPath(file), "{\"validator\":\"\",\"total\":\"-1\",\"file\":\"1:2\"}"));
        } else if (obstacle == "hard link") {
            QVERIFY(::link(QFile::encodeName(document).constData(), QFile::encodeName(file).constData()) == 0);
            QVERIFY(archives::writeFile(ArchiveDownload::validatorPath(file), "{\"validator\":\"\",\"total\":\"-1\"}"));
        }
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.handlers["/a"] = [&](int, const QByteArray &) {
            // Put in place while the answer is on its way: after every check on the paths.
            if (obstacle == "planted file link")
                QFile::link(document, file);
            if (obstacle == "planted folder link") {
                QDir().rename(downloads, base.filePath("moved"));
                QFile::link(elsewhere, downloads);
            }
            return ScriptedResponse{200, "OK", {{"ETag", "\"v1\""}}, QByteArray(100000, 'z')};
        };
        const auto result = download(server.url("/a"), file);
        QCOMPARE(result.failure.value_or(Failure{}).text(), QString(failure).replace("<file>", file));
        QCOMPARE(archives::readFile(document), QByteArray("the player's document"));
        QCOMPARE(archives::readFile(elsewhere + "/modpack Zelvar.7z"), QByteArray("another folder's archive"));
        if (obstacle == "no record" || obstacle == "other file")
            QCOMPARE(archives::readFile(file), QByteArray("saved by the browser"));
        QVERIFY(result.notices.isEmpty());

        // Removing goes through the same checks: the link, not what it names, and only then.
        if (obstacle.startsWith("planted")) {
            QVERIFY(ArchiveDownload::removeArchive(file));
            QCOMPARE(archives::readFile(document), QByteArray("the player's document"));
            QCOMPARE(archives::readFile(elsewhere + "/modpack Zelvar.7z"), QByteArray("another folder's archive"));
        }
    }

    // The details a player can hand over: each request (no query string, no name or password),
    // its answer, the proxy and where it was found, each reconnect and why; bounded in memory.
    void detailsOfADownload()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        const QByteArray body = patterned(300000);
        server.handlers["/a?token=T0ken"] = [&](int index, const QByteArray &head) {
            if (index == 0) {
                ScriptedResponse cut{200, "OK", {{"ETag", "\"d1\""}}, body};
                cut.cutAfter = 100000;
                return cut;
            }
            return partialContent(head, body, "\"d1\"");
        };
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        qputenv("https_proxy", "http://player:S3cretPw@127.0.0.1:" + QByteArray::number(proxy.port()));
        run_details::clear();
        const auto result = download(server.url("/a?token=T0ken"), folder.filePath("details.7z"));
        qunsetenv("https_proxy");
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        const QString details = run_details::text();
        for (const QString &expected : QStringList{"proxy: 127.0.0.1 127.0.0.1:" + QString::number(proxy.port()) + " from https_proxy",
                                        "download: GET " + server.url("/a"), "download: status 200 ETag \"d1\"",
                                        "download: GET " + server.url("/a") + " Range: bytes=100000- If-Range: \"d1\"",
                                        QString("download: status 206 ETag \"d1\""), QString("download: reconnect 1 in 10 ms, after: "),
                                        QString("Content-Range bytes 100000-299999/300000")})
            QVERIFY2(details.contains(expected), qPrintable(expected + "\n---\n" + details));
        QVERIFY(!details.contains("S3cret") && !details.contains("T0ken") && !details.contains("player"));

        // Bounded: the last 2,000 lines at most, 256 KiB at most.
        for (int i = 0; i < 10000; ++i)
            qCInfo(lcDownload).noquote() << "reconnect" << i << QString(40, 'r');
        QVERIFY(run_details::lineCount() <= run_details::MaxLines && run_details::lineCount() > 1000);
        QVERIFY(run_details::text().size() * 2 <= run_details::MaxBytes);
        QVERIFY(run_details::text().endsWith(QString(40, 'r')));
        QVERIFY(run_details::text().startsWith(details.left(details.indexOf('\n')))); // the run's start stays

        // One line larger than the whole buffer is cut, and the rest stays: the start and the end.
        run_details::clear();
        qCInfo(lcRun) << "the run's first line";
        qCInfo(lcExtract).noquote() << QString(300 * 1024, 'E');
        qCInfo(lcRun) << "run ended: failed";
        const QString cut = run_details::text();
        QVERIFY(cut.contains("the run's first line") && cut.endsWith("run ended: failed"));
        QVERIFY(cut.contains(QString(1000, 'E') + QChar(0x2026) + '\n'));
        QVERIFY(cut.size() * 2 <= run_details::MaxBytes);
        run_details::clear();
    }

    // An archive of 4 GB or more cannot go to a FAT32 drive: said before the first byte is written.
    void aFat32DriveTakesNoArchiveOf4GB()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedResponse huge{200, "OK", {{"ETag", "\"big\""}}, QByteArray(1000, 'h')};
        huge.announcedLength = qint64(5) << 30;
        server.routes["/a"] = huge;
        const QString file = folder.filePath("fat32.7z");
        const auto result = download(server.url("/a"), file, [](ArchiveDownload::Settings &s) {
            s.fileSystem = [](const QString &) { return QStringLiteral("FAT32"); };
        });
        QCOMPARE(result.failure.value_or(Failure{}).text(),
                 texts::tooLargeForFat(folder.path(), "FAT32", texts::TheArchive, "5.00 GB"));
        QVERIFY(!QFile::exists(file));
        QVERIFY(result.chunks.isEmpty() && result.notices.isEmpty());
    }

    // Answers that are no archive: an empty one, and a header line longer than the library takes.
    void answersThatAreNoArchive()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.routes["/empty"] = {200, "OK", {}, ""};
        server.routes["/long"] = {200, "OK", {{"X-Long", QByteArray(300 * 1024, 'h')}}, "body"};
        const QString file = folder.filePath("empty.7z");
        auto result = download(server.url("/empty"), file);
        QCOMPARE(result.failure.value_or(Failure{}).text(), "Exception: The server sent an empty file");
        QVERIFY(!QFile::exists(file));
        result = download(server.url("/long"), folder.filePath("long.7z"));
        QCOMPARE(result.failure.value_or(Failure{}).text(), "The server sent a malformed response: a header line too long");
        QVERIFY(result.notices.isEmpty());
    }

    // A server that ignores Range and sends the whole archive again each time, cut short as often:
    // the same bytes again are no progress, and the attempts run out.
    void aServerThatStartsOverEveryTimeRunsOutOfAttempts()
    {
        const QByteArray body = patterned(4 * 1024 * 1024);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.handlers["/a"] = [&](int, const QByteArray &) {
            ScriptedResponse whole{200, "OK", {{"ETag", "\"v1\""}}, body};
            whole.cutAfter = 2 * 1024 * 1024;
            return whole;
        };
        const auto result = download(server.url("/a"), folder.filePath("starts-over.7z"));
        QVERIFY2(result.failure.value_or(Failure{}).text().startsWith("The download failed after 6 attempts. "),
                 qPrintable(result.failure.value_or(Failure{}).text()));
        QCOMPARE(server.requests.size(), 6);
        QCOMPARE(result.notices.last(), texts::reconnecting(6, 6)); // as the failure counts them
    }

    // A connection that brings a byte now and then is not progress: the attempts run out. An
    // attempt that brings a good deal is, and the count goes on upwards with more left. While
    // reconnecting, the figures are those of the bytes on disk, never 0.
    void aTrickleRunsOutOfAttempts()
    {
        const QByteArray body = patterned(4 * 1024 * 1024);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.handlers["/a"] = [&](int index, const QByteArray &head) {
            if (index == 0) {
                ScriptedResponse first{200, "OK", {{"ETag", "\"v1\""}}, body};
                first.cutAfter = 100 * 1024; // not a good deal: counts as an attempt used
                return first;
            }
            ScriptedResponse rest = partialContent(head, body, "\"v1\"");
            if (index == 1)
                rest.cutAfter = 1536 * 1024; // a good deal: the attempts start again
            else
                rest.stallAfter = index % 2; // a byte, or none, then nothing
            return rest;
        };
        const QString file = folder.filePath("trickle.7z");
        const auto result = download(server.url("/a"), file, [](ArchiveDownload::Settings &s) { s.retry = stallingRetry(); });
        QVERIFY(result.failure);
        QVERIFY2(result.failure->text().startsWith("The download failed after 7 attempts. The transfer from 127.0.0.1 "
                                                 "almost stopped (under 1 KB/s): "),
                 qPrintable(result.failure->text()));
        QCOMPARE(result.notices, (QStringList{texts::reconnecting(2, 6), texts::reconnecting(3, 7), texts::reconnecting(4, 7),
                                              texts::reconnecting(5, 7), texts::reconnecting(6, 7),
                                              texts::reconnecting(7, 7)}));
        QCOMPARE(server.requests.size(), 7);
        const qint64 onDisk = QFileInfo(file).size();
        QVERIFY(onDisk >= (100 + 1536) * 1024);
        double last = 0;
        for (const auto &chunk : result.chunks) {
            QVERIFY2(chunk.progress >= last, qPrintable(chunk.status));
            last = chunk.progress;
        }
        QCOMPARE(result.chunks.last().progress, double(onDisk) / body.size());
        QVERIFY(result.chunks.last().status.startsWith(formatFixed(onDisk / 1048576.0, 1) + " MB descărcat / 4.0 MB"));
    }

    void downloadFollowsRedirectsAndChunkedBodies()
    {
        ScriptedHttpServer secure, plain;
        QVERIFY(secure.listen(tls.certificate, tls.key));
        QVERIFY(plain.listen());
        const QByteArray body = "0123456789abcdef-the archive";
        secure.routes["/a"] = {200, "OK", {}, body};
        for (int i = 1; i <= 6; ++i)
            secure.routes["/r" + QByteArray::number(i)] = redirect(i == 1 ? "/a" : "/r" + QByteArray::number(i - 1));
        secure.routes["/down"] = redirect(plain.url("/a").toUtf8());
        QByteArray chunked;
        for (const QByteArray &piece : {QByteArray("0123456789"), QByteArray("abcdef-the"), QByteArray(" archive")})
            chunked += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
        chunked += "0\r\n\r\n";
        secure.routes["/chunked"] = {200, "OK", {{"Transfer-Encoding", "chunked"}}, chunked, false, -1, 3};
        plain.routes["/a"] = {200, "OK", {}, body};
        QByteArray manyBody, manyChunked; // small chunks split across reads at every position
        for (int i = 0; i < 3000; ++i) {
            const QByteArray piece = QByteArray::number(i).repeated(1 + i % 300);
            manyBody += piece;
            manyChunked += QByteArray::number(piece.size(), 16) + (i % 2 ? ";ext=1" : "") + "\r\n" + piece + "\r\n";
        }
        manyChunked += "0\r\nX-Trailer: yes\r\n\r\n";
        secure.routes["/many"] = {200, "OK", {{"Transfer-Encoding", "chunked"}}, manyChunked, false, -1, 7};

        const QString file = folder.filePath("redirected.7z");
        QVERIFY(!download(secure.url("/r5"), file).failure); // five in a row are followed
        QCOMPARE(secure.requests.size(), 6);
        QCOMPARE(archives::readFile(file), body);
        const auto tooMany = download(secure.url("/r6"), folder.filePath("six.7z"));
        QCOMPARE(tooMany.failure.value_or(Failure{}).text(), "Too many redirects");
        const auto downgraded = download(secure.url("/down"), folder.filePath("down.7z"));
        QVERIFY(downgraded.failure);
        QVERIFY(plain.requests.isEmpty());
        const auto chunkedResult = download(secure.url("/chunked"), folder.filePath("chunked.7z"));
        QVERIFY(!chunkedResult.failure);
        QCOMPARE(archives::readFile(folder.filePath("chunked.7z")), body);
        QCOMPARE(chunkedResult.chunks.last().progress, 0.0); // no length announced
        QVERIFY(!download(secure.url("/many"), folder.filePath("many.7z")).failure);
        QCOMPARE(archives::readFile(folder.filePath("many.7z")), manyBody);
    }

    void downloadRefusesAnUntrustedCertificate()
    {
        QTemporaryDir other;
        TestCertificate stranger;
        QVERIFY(stranger.make(other));
        ScriptedHttpServer server;
        QVERIFY(server.listen(stranger.certificate, stranger.key));
        server.routes["/a"] = {200, "OK", {}, "secret"};
        const auto result = download(server.url("/a"), folder.filePath("untrusted.7z"));
        QVERIFY(result.failure);
        QVERIFY2(result.failure->text().contains("certificate", Qt::CaseInsensitive), qPrintable(result.failure->text()));
        QVERIFY(result.notices.isEmpty()); // not a drop: no second try
        QVERIFY(!QFile::exists(folder.filePath("untrusted.7z")));
    }

    // no_proxy as libcurl 7.88 reads it, compared with the library itself: each host is asked for
    // through a proxy on 127.0.0.1 with CURLOPT_NOPROXY, names resolved to 127.0.0.1 by the
    // handle (addresses are all in 127.0.0.0/8); the proxy hears of it unless the list names the host.
    void noProxyAsLibcurlReadsIt()
    {
        ScriptedHttpServer proxyServer;
        QVERIFY(proxyServer.listen());
        const QList<std::tuple<QString, QString, bool>> rows = { // no_proxy, host, direct
            {"localhost", "localhost.", true},          {"localhost.", "localhost", true},
            {"foo,*", "localhost", false},              {"*", "localhost", true},
            {" * ", "localhost", false},                {".example.com", "a.example.com", true},
            {"example.com", "badexample.com", false},   {"Example.COM", "www.example.com", true},
            {"a.com b.com", "b.com", true},             {"a.com, b.com", "b.com", true},
            {".example.com.", "a.example.com", true},   {"..example.com", "a.example.com", false},
            {"example.com..", "example.com", false},    {"*.example.com", "a.example.com", false},
            {"a.com\t ,, c.com", "c.com", true},
            {",,,localhost,,", "localhost", true},      {"127.0.0.0/8", "127.1.2.3", true},
            {"127.0.0.0/0", "127.1.2.3", false},        {"127.1.2.3/32", "127.1.2.3", true},
            {"127.0.0.0/33", "127.1.2.3", false},       {"127.1.0.0/16", "127.2.0.1", false},
            {"127.1.2.3", "127.1.2.3", true},           {"127.1.2", "127.1.2.3", false},
        };
        for (const auto &[list, host, direct] : rows) {
            const qsizetype before = proxyServer.requests.size();
            std::atomic<bool> done = false;
            std::thread asker([&, list = list, host = host] {
                CURL *easy = curl_easy_init();
                const QByteArray url = "http://" + host.toLatin1() + ":9/x";
                const QByteArray proxyAddress = "http://127.0.0.1:" + QByteArray::number(proxyServer.port());
                const QByteArray noProxy = list.toLatin1();
                // Every name resolves here: no look-up leaves the machine.
                curl_slist *resolve = curl_slist_append(nullptr, (host.toLatin1() + ":9:127.0.0.1").constData());
                curl_easy_setopt(easy, CURLOPT_URL, url.constData());
                curl_easy_setopt(easy, CURLOPT_PROXY, proxyAddress.constData());
                curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.constData());
                curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
                curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 5000L);
                curl_easy_perform(easy);
                curl_easy_cleanup(easy);
                curl_slist_free_all(resolve);
                done = true;
            });
            const bool ended = QTest::qWaitFor([&] { return done.load(); }, 10000);
            asker.join();
            QVERIFY(ended);
            const bool libcurlDirect = proxyServer.requests.size() == before;
            QVERIFY2(libcurlDirect == direct, qPrintable("libcurl: " + list + " / " + host));
            QVERIFY2(proxy::noProxyMatches(list, host) == direct, qPrintable(list + " / " + host));
        }
        // IPv6 addresses, by the same rules (not asked of the library: no IPv6 server here).
        QVERIFY(proxy::noProxyMatches("::1", "[::1]"));
        QVERIFY(proxy::noProxyMatches("fe80::/16", "fe80::1:2"));
        QVERIFY(!proxy::noProxyMatches("fe80::/16", "fe81::1"));
    }

    // A proxy address that cannot be used is named by where it was found, never quoted with its
    // password, and not taken for a dropped connection; libcurl's own words about a proxy never
    // carry the password either.
    void unusableProxyAddresses()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        server.routes["/a"] = {200, "OK", {}, "never reached"};
        const QList<std::pair<QString, QString>> rows = { // https_proxy, why it cannot be used
            {"ftp://player:S3cretPw@127.0.0.1:8080", "its kind \"ftp\" is none of http, https, socks4, socks4a, socks5, socks5h"},
            {"socks9://127.0.0.1:1080", "its kind \"socks9\" is none of http, https, socks4, socks4a, socks5, socks5h"},
            {"http://127.0.0.1:99999", "its port is not a number from 1 to 65535"},
            {"http://127.0.0.1:", "its port is missing"},
            {"http://player:S3cret/Pw@127.0.0.1:8080", "its name or password holds a character"},
            {"http://player:S3cret#Pw@127.0.0.1:8080", "its name or password holds a character"},
            {"http://player:S3cret@Pw@127.0.0.1:8080", "its name or password holds a character"},
            {"http://:S3cretPw@/", "it names no server"},
            {"http://proxy host:8080", "its server name is not valid"},
        };
        for (const auto &[address, why] : rows) {
            qputenv("https_proxy", address.toUtf8());
            const auto result = download(server.url("/a"), folder.filePath("bad-proxy.7z"));
            const QString text = result.failure.value_or(Failure{}).text();
            QVERIFY2(text.startsWith("The proxy address in https_proxy cannot be used: " + why), qPrintable(text));
            QVERIFY2(!text.contains("S3cret") && !text.contains("Pw"), qPrintable(text));
            QVERIFY(result.notices.isEmpty());
        }
        // Usable, but nobody listens there: libcurl's words, without the password.
        qputenv("https_proxy", "http://player:S3cretPw@127.0.0.1:1");
        const auto refused = download(server.url("/a"), folder.filePath("bad-proxy.7z"),
                                      [](ArchiveDownload::Settings &s) { s.retry = testRetry({}); });
        qunsetenv("https_proxy");
        const QString text = refused.failure.value_or(Failure{}).text();
        QVERIFY2(text.contains("The proxy 127.0.0.1:1 refused the connection: ") && !text.contains("S3cretPw"),
                 qPrintable(text));
        QVERIFY(server.requests.isEmpty());
    }

    // A proxy's own failures name the proxy: its 407 to a plain HTTP page, and a proxy that takes
    // the connection and never answers.
    void proxyFailuresNameTheProxy()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.routes["/page"] = page("href=\"https://download1/x\"");
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        proxy.refuseWith = 407;
        const QString name = "127.0.0.1:" + QString::number(proxy.port());
        qputenv("http_proxy", proxy.address());
        const auto signIn = lookUp(server.url("/page"));
        QCOMPARE(signIn.failure.value_or(Failure{}).text(),
                 "The proxy " + name + " asks for a sign-in that the installer cannot give (status 407)");

        QTcpServer silent; // takes connections, says nothing
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        qputenv("https_proxy", "http://127.0.0.1:" + QByteArray::number(silent.serverPort()));
        const auto quiet = download("https://127.0.0.1:9/a", folder.filePath("silent-proxy.7z"), [](ArchiveDownload::Settings &s) {
            s.limits.connectTimeoutMs = 500;
            s.retry = testRetry({});
        });
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
        const QString text = quiet.failure.value_or(Failure{}).text();
        QVERIFY2(text.startsWith("The download failed after 1 attempts. The proxy 127.0.0.1:"
                                 + QString::number(silent.serverPort()) + " did not answer in time: "),
                 qPrintable(text));
    }

    // Text from outside goes into a message harmless: no control or direction-changing
    // characters as they are, and bounded.
    void outsideTextInMessages()
    {
        const auto reversed = download(QStringLiteral("https://download\u202Eevil\x1b[31m\nline"), folder.filePath("odd.7z"));
        QCOMPARE(reversed.failure.value_or(Failure{}).text(),
                 "Exception: Invalid download link: https://download\\u202Eevil\\u001B[31m\\u000Aline");
        const auto longLink = download("https://download " + QString(5000, 'x'), folder.filePath("odd.7z"));
        QVERIFY(longLink.failure && longLink.failure->text().size() < 400 && longLink.failure->text().endsWith(u'…'));

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedResponse escape{200, "OK", {{"Content-Length", "10\x1b[2J"}}, QByteArray(10, 'b'), false};
        server.routes["/escape"] = escape;
        ScriptedResponse nul{200, "OK", {{"X-Odd", QByteArray("a\0b", 3)}}, QByteArray(10, 'b')};
        server.routes["/nul"] = nul;
        const auto escaped = download(server.url("/escape"), folder.filePath("odd.7z"));
        QCOMPARE(escaped.failure.value_or(Failure{}).text(), "The server sent a malformed response: Content-Length 10\\u001B[2J");
        const auto withNul = download(server.url("/nul"), folder.filePath("odd.7z"));
        QVERIFY2(withNul.failure.value_or(Failure{}).text().startsWith("The answer from 127.0.0.1 could not be read: "),
                 qPrintable(withNul.failure.value_or(Failure{}).text()));
    }

    // A server that ignores If-Range and answers 206 for a changed file (same length, a new
    // validator): the new file is downloaded whole, never taken for the old one or mixed with it.
    void aNewVersionBehindA206_data()
    {
        QTest::addColumn<QByteArray>("stored");  // the validator kept on disk
        QTest::addColumn<qint64>("onDisk");      // bytes of the old version on disk
        QTest::addColumn<bool>("changed");       // the server's file is another one
        const QByteArray date = "Sun, 06 Nov 1994 08:49:37 GMT";
        QTest::newRow("complete, new ETag") << QByteArray("\"v1\"") << qint64(1 << 20) << true;
        QTest::newRow("partial, new ETag") << QByteArray("\"v1\"") << qint64(300000) << true;
        QTest::newRow("partial, new date") << date << qint64(300000) << true;
        QTest::newRow("complete, same ETag") << QByteArray("\"v1\"") << qint64(1 << 20) << false;
        QTest::newRow("partial, same date") << date << qint64(300000) << false;
    }
    void aNewVersionBehindA206()
    {
        QFETCH(QByteArray, stored);
        QFETCH(qint64, onDisk);
        QFETCH(bool, changed);
        const QByteArray oldBody = patterned(1 << 20), newBody = QByteArray(1 << 20, 'n');
        const QByteArray &served = changed ? newBody : oldBody;
        const bool byDate = !stored.startsWith('"');
        const QByteArray validator = changed ? QByteArray(byDate ? "Mon, 07 Nov 1994 08:49:37 GMT" : "\"v2\"") : stored;
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.handlers["/a"] = [&](int, const QByteArray &head) {
            const QByteArray name = byDate ? "Last-Modified" : "ETag";
            if (requestHeader(head, "Range").isEmpty())
                return ScriptedResponse{200, "OK", {{name, validator}}, served};
            ScriptedResponse part = partialContent(head, served, "");
            part.headers = {{name, validator}, part.headers.last()};
            return part; // If-Range ignored
        };
        const QString file = folder.filePath("versions.7z");
        QVERIFY(archives::writeFile(file, oldBody.left(onDisk)));
        QJsonObject record{{"validator", QString::fromLatin1(stored)}, {"total", QString::number(oldBody.size())}};
        QVERIFY(archives::writeFile(ArchiveDownload::validatorPath(file), QJsonDocument(record).toJson()));
        const auto result = download(server.url("/a"), file);
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(file) == served);
        // A changed file costs one refused part and one whole download; an unchanged one is resumed.
        QCOMPARE(server.requests.size(), changed ? 2 : 1);
        QCOMPARE(requestHeader(server.requestHeads.last(), "Range").isEmpty(), changed);
        QCOMPARE(result.restarts, changed ? 1 : 0); // said so: "the archive on the server has changed"
        QCOMPARE(result.reused, !changed && onDisk == oldBody.size());
    }

    void downloadOfAnUnusableLink()
    {
        const auto result = download(QStringLiteral("https://download bad link"), folder.filePath("bad.7z"));
        QCOMPARE(result.failure.value_or(Failure{}).text(), "Exception: Invalid download link: https://download bad link");
        QVERIFY(!QFile::exists(folder.filePath("bad.7z")));
    }
    // Where the host takes ranges, the archive comes in pieces on up to four connections at once.
    // A host that says no to more connections, sends another version of the file, drops or
    // silences a piece's connection, codes its ranges or resets connections still gives the whole
    // archive, byte for byte, without a word to the player. The trial's verdicts are scripted and
    // its clock runs a second a look: what is checked is what the download does with a verdict,
    // never how fast this machine is (growthTrial judges rates; the bench, real lines).
    void downloadInPieces_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("each connection capped") << "capped";
        QTest::newRow("a second connection adds nothing") << "no cap";
        QTest::newRow("the link redirects") << "redirect";
        QTest::newRow("one connection is fast enough") << "enough";
        QTest::newRow("429 to the second connection") << "429";
        QTest::newRow("200 to a closed range") << "200";
        QTest::newRow("the file changes half-way") << "changed";
        QTest::newRow("one piece's connection drops") << "drop";
        QTest::newRow("on a FAT32 drive") << "FAT32";
        QTest::newRow("on an exFAT drive") << "exFAT";
        QTest::newRow("two back ends, their own ETags") << "two";
        QTest::newRow("ranges sent gzip-coded") << "gzip";
        QTest::newRow("a piece's connection silent after its head") << "silent";
        QTest::newRow("a piece's connection silent until the others are done") << "silent, alone";
        QTest::newRow("two pieces' connections reset before their head") << "reset";
        QTest::newRow("every extra connection reset") << "every";
    }
    void downloadInPieces()
    {
        QFETCH(QString, host);
        const qint64 size = 4 * 1024 * 1024;
        const qint64 probe = 512 * 1024;
        auto file = std::make_shared<RangedFile>();
        file->body = randomBytes(size, 1);
        const QByteArray newer = randomBytes(size, 2);
        qint64 droppedFirst = -1;
        const qint64 cut = 300 * 1024;
        QList<growth::Trial> trials; // what the trial was asked, in order
        QRandomGenerator random(42);
        // The trial says "keep it" to every connection, but where a row says otherwise.
        ArchiveDownload::Judge judge = [&](const growth::Trial &trial) {
            trials << trial;
            return growth::Verdict::Keep;
        };
        if (host == "no cap") // the line, not the host, is the limit: "not yet", then "one too many"
            judge = [&](const growth::Trial &trial) {
                trials << trial;
                return trial.window < 2 ? growth::Verdict::LookAgain : growth::Verdict::TooMany;
            };
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        QList<int> underWayAtRequest; // answers under way when each request came
        file->after = [&, file = file.get()](int index, qint64 first, qint64 last, ScriptedResponse &answer) {
            underWayAtRequest << server.answersUnderWay;
            if (host == "429" && index == 1)
                answer = {429, "Too Many Requests", {{"Retry-After", "60"}}, "slow down"};
            if (host == "200" && last >= 0)
                answer = {200, "OK", {{"ETag", file->etag}}, file->body};
            if (host == "no cap" && index == 1) // the trial's answer comes before the probe is done
                answer.holdWhile = [&trials] { return trials.size() < 2; };
            if (host == "drop" && index == 2) {
                droppedFirst = first;
                answer.cutAfter = cut;
            }
            if (host == "gzip" && last >= 0)
                answer.headers << qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip"));
            if (host.startsWith("silent") && index == 1)
                answer.stallAfter = 0;
            if ((host == "reset" && (index == 1 || index == 2)) || (host == "every" && last >= 0))
                answer.dropBeforeHead = true;
        };
        file->before = [&](int index, RangedFile &f) {
            if (host == "changed" && index == 1) { // the second request already meets the new version
                f.body = newer;
                f.etag = "\"r2\"";
            }
            if (host == "two")
                f.etag = random.bounded(2) ? "\"back-a\"" : "\"back-b\"";
        };
        server.handlers["/a"] = [file](int index, const QByteArray &head) { return file->answer(index, head); };
        server.routes["/r"] = {302, "Found", {{"Location", server.url("/a").toUtf8()}}, {}};
        const QString path = folder.filePath("pieces-" + host + ".7z");
        // "Silent, alone": the figures show when every byte but the silent piece's is in.
        auto othersDone = std::make_shared<bool>(false);
        run_details::clear();
        const auto result = download(server.url(host == "redirect" ? "/r" : "/a"), path, [&](ArchiveDownload::Settings &s) {
            inPieces(s);
            s.judge = judge;
            s.retry.stall.seconds = 60; // as for a player: only the idle rule ends a silence early
            if (host == "enough") // any first connection is fast enough to stay alone
                s.enoughBytesPerSecond = 0;
            if (host.contains("FAT")) // a USB stick: no holes, so no pieces
                s.fileSystem = [host](const QString &) { return host; };
            if (host == "silent") { // the others are still bringing bytes when it is let go
                s.steadyMs = {};
                s.idlePieceMs = 1000;
            }
            if (host == "silent, alone") {
                // The silent piece is too small to be split, and an hour passes once every other
                // byte is in.
                s.smallestStealBytes = probe * 2;
                s.idlePieceMs = 60000;
                QElapsedTimer steady;
                steady.start();
                s.steadyMs = [steady, othersDone] { return steady.elapsed() + (*othersDone ? 3600000 : 0); };
            }
        }, [&](const DownloadProgress &p) {
            if (p.progress >= double(size - probe) / double(size))
                *othersDone = true;
        });
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        const QByteArray expected = host == "changed" ? newer : file->body;
        const QByteArray got = archives::readFile(path);
        qsizetype firstWrong = 0;
        while (firstWrong < std::min(got.size(), expected.size()) && got[firstWrong] == expected[firstWrong])
            ++firstWrong;
        QVERIFY2(got == expected, qPrintable(QStringLiteral("%1 bytes, the first wrong at %2").arg(got.size()).arg(firstWrong))); // never a mix
        QVERIFY2(result.notices.isEmpty(), qPrintable(result.notices.join('\n'))); // nothing the player has to read
        QVERIFY(result.restarts <= RetryPolicy::MaxRestarts);
        const auto closed = file->closedRanges();
        QStringList asked;
        for (const auto &a : file->answers)
            asked << QStringLiteral("%1-%2:%3").arg(a.first).arg(a.last).arg(a.status);
        const QString answers = asked.join(' ');
        for (const QByteArray &head : server.requestHeads.mid(1))
            if (const QByteArray range = requestHeader(head, "Range"); !range.isEmpty() && !range.endsWith('-'))
                QVERIFY2(requestHeader(head, "If-Range") == file->etag || host == "changed" || host == "two", head.constData());
        QVERIFY(std::all_of(trials.begin(), trials.end(), [](const growth::Trial &t) { return t.connections <= 4; }));
        if (host == "capped") {
            QVERIFY2(server.mostAnswersAtOnce >= 2, qPrintable(answers));
            QVERIFY2(closed.size() >= 3, qPrintable(answers));
            QVERIFY(!trials.isEmpty() && trials.first().connections == 2 && trials.first().window == 1);
            // The figures count the bytes of every piece: they end at the whole archive.
            QVERIFY(result.chunks.last().status.startsWith(formatFixed(size / (1024.0 * 1024.0), 1) + " MB"));
            QCOMPARE(result.chunks.last().progress, 1.0);
        } else if (host == "redirect") {
            // The pieces are asked of the address that answered, not of the link again.
            QCOMPARE(server.requests.count("/r"), 1);
            QVERIFY2(closed.size() >= 3, qPrintable(answers));
        } else if (host == "enough" || host.contains("FAT")) {
            QCOMPARE(closed.size(), 0); // the first connection alone
            QVERIFY(trials.isEmpty());
        } else if (host == "no cap") {
            // Looked at twice, then one too many: only the trial connection on the archive's end
            // besides the first, and no other piece once it is done.
            QCOMPARE(trials.size(), 2);
            QCOMPARE(trials.first().window, 1);
            QCOMPARE(trials.last().window, 2);
            QVERIFY2(closed.size() == 1, qPrintable(answers));
            QCOMPARE(closed.first().last, size - 1);
            QCOMPARE(closed.first().first, size - probe);
        } else if (host == "429" || host == "200") {
            // The refusal stops more connections: only requests made before it was heard of (one
            // a connection at most) asked for closed ranges.
            QVERIFY2(closed.size() <= 4, qPrintable(answers));
            QVERIFY(std::any_of(closed.begin(), closed.end(), [](const auto &a) { return a.status != 206; }));
        } else if (host == "changed") {
            QVERIFY(result.restarts >= 1);
            // The figures count the new file's bytes from nothing.
            const int before = result.figuresBeforeRestart;
            QVERIFY(before > 0 && before < result.chunks.size());
            QVERIFY2(result.chunks[before].progress < result.chunks[before - 1].progress,
                     qPrintable(result.chunks[before - 1].status + " then " + result.chunks[before].status));
        } else if (host == "drop") {
            // The dropped piece alone is asked for again, from where it stopped.
            QVERIFY(droppedFirst > 0);
            QVERIFY2(std::any_of(file->answers.begin() + 3, file->answers.end(), [&](const auto &a) {
                return a.first > droppedFirst && a.first <= droppedFirst + cut;
            }), qPrintable(QString::number(droppedFirst) + ": " + answers));
            QVERIFY(std::none_of(file->answers.begin() + 1, file->answers.end(), [](const auto &a) { return a.first == 0; }));
        } else if (host.startsWith("silent")) {
            // The silent piece is asked of another connection (the stall rule would wait a minute).
            QVERIFY2(file->answers.size() > 2, qPrintable(answers));
            const qint64 silentFirst = file->answers.at(1).first;
            const auto again = std::find_if(file->answers.begin() + 2, file->answers.end(),
                                            [&](const auto &a) { return a.first == silentFirst; });
            QVERIFY2(again != file->answers.end(), qPrintable(answers));
            // Alone: asked again only once every other answer had ended (the silent one may still
            // count, its connection not yet closed).
            if (host == "silent, alone") {
                const int at = int(again - file->answers.begin());
                QVERIFY2(underWayAtRequest.value(at) <= 1, qPrintable(QString::number(underWayAtRequest.value(at))));
            }
        } else if (host == "every" || host == "gzip") { // a few tries, then the rest on one connection
            QVERIFY2(closed.size() <= 1 + RetryPolicy::MaxQuietRetries, qPrintable(answers));
        }
    }

    // Whether one more connection pays off, from measured rates alone (MiB/s): a host that caps
    // each connection, a line that is the limit, and a round trip of 100 ms, where a new
    // connection is still in TCP's slow start during its first window.
    void growthTrial_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("now");
        QTest::addColumn<int>("window");
        QTest::addColumn<double>("share");
        QTest::addColumn<int>("verdict"); // growth::Verdict
        using growth::Verdict;
        QTest::newRow("capped at 4: a second doubles") << 2 << 4.0 << 8.0 << 1 << 0.6 << int(Verdict::Keep);
        QTest::newRow("100 ms: a second still starting") << 2 << 4.0 << 6.0 << 1 << 0.6 << int(Verdict::LookAgain);
        QTest::newRow("100 ms: ... at full speed the next window") << 2 << 4.0 << 7.9 << 2 << 0.6 << int(Verdict::Keep);
        QTest::newRow("the line is the limit") << 2 << 10.0 << 10.2 << 2 << 0.6 << int(Verdict::TooMany);
        QTest::newRow("a third on a capped host") << 3 << 8.0 << 12.0 << 1 << 0.6 << int(Verdict::Keep);
        QTest::newRow("a third adds little, twice") << 3 << 8.0 << 9.0 << 2 << 0.6 << int(Verdict::TooMany);
        QTest::newRow("a fourth that slows the others") << 4 << 12.0 << 11.0 << 2 << 0.6 << int(Verdict::TooMany);
        QTest::newRow("share 0 keeps every one") << 2 << 10.0 << 10.0 << 2 << 0.0 << int(Verdict::Keep);
    }
    void growthTrial()
    {
        QFETCH(int, connections);
        QFETCH(double, before);
        QFETCH(double, now);
        QFETCH(int, window);
        QFETCH(double, share);
        QFETCH(int, verdict);
        constexpr double MiB = 1024.0 * 1024.0;
        QCOMPARE(int(growth::judge({connections, before * MiB, now * MiB, window, share})), verdict);
    }

    // What comes after each kind of end: one decision for the first connection, a piece's, the
    // last one working, and the counts that bound the restarts and the extra connections' troubles.
    void decisions_data()
    {
        QTest::addColumn<int>("answer");   // FetchEnd::Answer
        QTest::addColumn<int>("transfer"); // FetchEnd::Transfer
        QTest::addColumn<bool>("extra");
        QTest::addColumn<bool>("rangeDone");
        QTest::addColumn<int>("times");    // the same end this many times in a row
        QTest::addColumn<int>("action");   // Decision::Action of the last one
        using A = FetchEnd::Answer;
        using T = FetchEnd::Transfer;
        using D = Decision::Action;
        QTest::newRow("whole answer dropped") << int(A::Accepted) << int(T::Dropped) << false << false << 1 << int(D::Retry);
        QTest::newRow("... six times: given up") << int(A::Accepted) << int(T::Dropped) << false << false << 6 << int(D::Fail);
        QTest::newRow("piece done") << int(A::Accepted) << int(T::Stopped) << true << true << 1 << int(D::Next);
        QTest::newRow("extra reset before its head") << int(A::None) << int(T::Dropped) << true << false << 1 << int(D::RetryQuietly);
        QTest::newRow("... four times: no more extras") << int(A::None) << int(T::Dropped) << true << false << 4 << int(D::FewerConnections);
        QTest::newRow("extra TLS failure") << int(A::None) << int(T::Failed) << true << false << 1 << int(D::FewerConnections);
        QTest::newRow("last one reset before its head") << int(A::None) << int(T::Dropped) << false << false << 1 << int(D::Retry);
        QTest::newRow("extra answered by another version") << int(A::OtherVersion) << int(T::Stopped) << true << false << 1 << int(D::FewerConnections);
        QTest::newRow("last one answered by another version") << int(A::OtherVersion) << int(T::Stopped) << false << false << 1 << int(D::RetryQuietly);
        QTest::newRow("... always: the new file, from the start") << int(A::OtherVersion) << int(T::Stopped) << false << false << 11 << int(D::Restart);
        QTest::newRow("extra range coded") << int(A::Encoded) << int(T::Stopped) << true << false << 1 << int(D::FewerConnections);
        QTest::newRow("first answer's range coded") << int(A::Encoded) << int(T::Stopped) << false << false << 1 << int(D::Retry);
        QTest::newRow("bytes on disk of another file") << int(A::Mismatch) << int(T::Stopped) << false << false << 1 << int(D::Restart);
        QTest::newRow("... a fourth time: failed") << int(A::Mismatch) << int(T::Stopped) << false << false << 4 << int(D::Fail);
        QTest::newRow("expired link") << int(A::Expired) << int(T::Stopped) << false << false << 1 << int(D::Relookup);
        QTest::newRow("... again: failed") << int(A::Expired) << int(T::Stopped) << false << false << 2 << int(D::Fail);
        QTest::newRow("disk refused, on an extra") << int(A::Refused) << int(T::Stopped) << true << false << 1 << int(D::Fail);
    }
    void decisions()
    {
        QFETCH(int, answer);
        QFETCH(int, transfer);
        QFETCH(bool, extra);
        QFETCH(bool, rangeDone);
        QFETCH(int, times);
        QFETCH(int, action);
        RetryPolicy policy = testRetry();
        policy.begin(0);
        FetchEnd end;
        end.answer = FetchEnd::Answer(answer);
        end.transfer = FetchEnd::Transfer(transfer);
        end.extra = extra;
        end.rangeDone = rangeDone;
        Decision decision;
        for (int i = 0; i < times; ++i)
            decision = policy.decide(end);
        QCOMPARE(int(decision.action), action);
    }

    // A record of an earlier run with thousands of small ranges close together: the gaps between
    // them are fetched as few ranges, not one request each.
    void aRecordOfManySmallRangesTakesFewRequests()
    {
        auto file = std::make_shared<RangedFile>();
        file->body = randomBytes(8 << 20, 9);
        const QString path = folder.filePath("many-ranges.7z");
        QByteArray bytes(file->body.size(), '\0');
        QList<ByteSpan> spans;
        for (qint64 at = 0; at < (6 << 20) && spans.size() < 3000; at += 2048) {
            spans.append({at, at + 1024});
            bytes.replace(at, 1024, file->body.mid(at, 1024));
        }
        QVERIFY(archives::writeFile(path, bytes));
        QVERIFY(!(ResumeRecord{"\"r1\"", file->body.size(), {}, spans}.write(path)));
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        server.handlers["/a"] = [file](int index, const QByteArray &head) { return file->answer(index, head); };
        const auto result = download(server.url("/a"), path, inPieces);
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(path) == file->body);
        QVERIFY2(server.requests.size() <= 12, qPrintable(QString::number(server.requests.size())));
    }

    // Records a run killed at a bad moment can leave: ranges that miss the first bytes (the first
    // connection's bytes all still in its buffer), or the first bytes recorded with a piece's
    // unrecorded bytes past them. The next run goes on from the ranges, or takes the whole new
    // file where the server's changed, never keeping a byte of the old one.
    void aRecordOfAnEarlierRunGoesOnFromItsRanges_data()
    {
        QTest::addColumn<qint64>("first"); // the range the record names
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("onDisk");
        QTest::addColumn<bool>("changed");
        QTest::newRow("ranges without the first bytes") << qint64(4 << 20) << qint64(5 << 20) << qint64(5 << 20) << false;
        QTest::newRow("... and the file changed, shorter") << qint64(4 << 20) << qint64(5 << 20) << qint64(5 << 20) << true;
        QTest::newRow("the first bytes, a piece's bytes past them") << qint64(0) << qint64(2 << 20) << qint64(6 << 20) << false;
    }
    void aRecordOfAnEarlierRunGoesOnFromItsRanges()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, end);
        QFETCH(qint64, onDisk);
        QFETCH(bool, changed);
        auto file = std::make_shared<RangedFile>();
        file->body = randomBytes(8 << 20, 5);
        static int runs = 0;
        const QString path = folder.filePath(QStringLiteral("earlier-%1.7z").arg(++runs));
        // On disk: the recorded ranges, holes elsewhere, and past the record a half-written piece.
        QByteArray bytes(onDisk, '\0');
        const QList<ByteSpan> spans{{first, end}};
        bytes.replace(first, end - first, file->body.mid(first, end - first));
        if (onDisk > end)
            bytes.replace(onDisk - (512 << 10), 512 << 10, file->body.mid(onDisk - (512 << 10), 512 << 10));
        QVERIFY(archives::writeFile(path, bytes));
        QVERIFY(!(ResumeRecord{"\"r1\"", file->body.size(), {}, spans}.write(path)));
        if (changed) {
            file->body = randomBytes(3 << 20, 6);
            file->etag = "\"r2\"";
        }
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        server.handlers["/a"] = [file](int index, const QByteArray &head) { return file->answer(index, head); };
        const auto result = download(server.url("/a"), path, inPieces);
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(path) == file->body);
        QCOMPARE(result.restarts, changed ? 1 : 0);
        if (!changed) // nothing the record names is asked for again
            for (const auto &answer : file->answers)
                for (const ByteSpan &span : spans)
                    QVERIFY(answer.first < span.first || answer.first >= span.end);
    }

    // A download killed at any moment, in pieces or on one connection (a FAT32 stick: no holes,
    // no pieces): the record names only bytes that had reached the disk, at most a write buffer a
    // connection and two of its batches behind, and the next run asks for each piece from where
    // the record says it stopped.
    void aKilledDownloadResumesFromFlushedBytes_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<int>("connections");
        QTest::newRow("in pieces") << "ext4" << 4;
        QTest::newRow("on one connection, on FAT32") << "FAT32" << 1;
    }
    void aKilledDownloadResumesFromFlushedBytes()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP("timed by the bytes a fast machine moves in 30 s; the pieces' threads are checked by downloadInPieces");
#endif
        QFETCH(QString, fileSystem);
        QFETCH(int, connections);
        const qint64 size = 16 * 1024 * 1024;
        auto file = std::make_shared<RangedFile>();
        file->body = randomBytes(size, 3);
        ScriptedHttpServer server;
        QVERIFY(server.listen(tls.certificate, tls.key));
        server.handlers["/a"] = [file](int index, const QByteArray &head) { return file->answer(index, head); };
        const QString path = folder.filePath("killed-" + fileSystem + ".7z");
        QProcess child;
        const QString disk = folder.filePath("killed-" + fileSystem + ".disk");
        child.start(QCoreApplication::applicationFilePath(),
                    {"--download-until-killed", server.url("/a"), path, tls.certificateFile, disk, fileSystem});
        // Killed once several write buffers are recorded (in four pieces, when there are pieces).
        std::optional<ResumeRecord> record;
        auto bytesIn = [](const QList<ByteSpan> &spans) {
            qint64 sum = 0;
            for (const ByteSpan &span : spans)
                sum += span.end - span.first;
            return sum;
        };
        const int spans = connections > 1 ? 4 : 1;
        QVERIFY(QTest::qWaitFor([&] {
            record = ResumeRecord::read(path);
            return record && record->done && record->done->size() >= spans && bytesIn(*record->done) > 6 * 1024 * 1024;
        }, 30000));
        // ... and some way on from there, between two writes of the record.
        const qint64 then = server.bodyBytesSent;
        QVERIFY(QTest::qWaitFor([&] { return server.bodyBytesSent >= then + 1536 * 1024; }, 30000));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));
        record = ResumeRecord::read(path);
        QVERIFY(record && record->done);
        const qint64 recorded = bytesIn(*record->done);
        // The disk as each flush left it: "<disk>.<n>", the last three kept.
        int newest = -1;
        for (const QString &name : QDir(folder.path()).entryList({QFileInfo(disk).fileName() + ".*"}, QDir::Files)) {
            bool number = false;
            const int n = name.section('.', -1).toInt(&number);
            if (number)
                newest = std::max(newest, n);
        }
        QVERIFY2(newest >= 2, qPrintable(QString::number(newest)));
        const auto flushed = [&](int n) { return archives::readFile(disk + '.' + QString::number(n)); };
        // Every byte the record names had been flushed: it is on the "disk", the server's byte.
        const QByteArray onDisk = flushed(newest);
        for (const ByteSpan &span : *record->done)
            QVERIFY2(span.end <= onDisk.size() && onDisk.mid(span.first, span.end - span.first) == file->body.mid(span.first, span.end - span.first),
                     qPrintable(QStringLiteral("%1-%2 named, not flushed").arg(span.first).arg(span.end)));
        // ... and the record is at most two flushes behind the disk: it names what the flush
        // before the last two put there, less the writes under way then (a buffer a connection).
        const QByteArray older = flushed(newest - 2);
        qint64 olderBytes = 0; // in whole 4 KiB blocks of the server's bytes
        for (qint64 at = 0; at + 4096 <= older.size(); at += 4096)
            if (older.mid(at, 4096) == file->body.mid(at, 4096))
                olderBytes += 4096;
        QVERIFY2(olderBytes <= recorded + connections * (1024 * 1024 + 64 * 1024),
                 qPrintable(QStringLiteral("%1 flushed two flushes before, %2 recorded").arg(olderBytes).arg(recorded)));
        qInfo("killed after %d flushes with %lld bytes recorded in %lld ranges", newest + 1, recorded, qint64(record->done->size()));
        // What a hint after this names: the bytes in the ranges, not the file's size.
        QCOMPARE(ArchiveDownload::keptBytes(path), recorded);
        QVERIFY(recorded <= QFileInfo(path).size());
        if (connections > 1)
            QVERIFY(recorded < QFileInfo(path).size());

        // On one connection, the file as a power loss can leave it: its size names a megabyte
        // past the record that never reached the disk (zeros). Those are not the archive's bytes.
        if (connections == 1) {
            QFile tail(path);
            QVERIFY(tail.open(QIODevice::ReadWrite));
            QVERIFY(tail.seek(recorded));
            QCOMPARE(tail.write(QByteArray(1024 * 1024, '\0')), 1024 * 1024);
        }
        const int before = int(file->answers.size());
        const auto result = download(server.url("/a"), path, [&](ArchiveDownload::Settings &s) {
            inPieces(s);
            s.fileSystem = [fileSystem](const QString &) { return fileSystem; };
        });
        QVERIFY2(!result.failure, qPrintable(result.failure.value_or(Failure{}).text()));
        QVERIFY(archives::readFile(path) == file->body);
        // Every request of the second run starts where a recorded piece ends (or in a gap), never
        // inside what was on disk.
        for (const auto &answer : file->answers.mid(before))
            for (const ByteSpan &span : *record->done)
                QVERIFY2(answer.first < span.first || answer.first >= span.end,
                         qPrintable(QStringLiteral("asked again from %1, inside %2-%3").arg(answer.first).arg(span.first).arg(span.end)));
        QVERIFY(file->answers.size() - before >= spans);
        if (connections == 1)
            QCOMPARE(file->answers.at(before).first, recorded);
    }
};

// The child of aKilledDownloadResumesFromFlushedBytes: one download, until killed.
int downloadUntilKilled(const QStringList &args)
{
    ArchiveDownload::Settings settings{args.value(1), args.value(2), testLimits(), testRetry(), systemClockMicros, {}, {}};
    inPieces(settings);
    settings.fileSystem = [fileSystem = args.value(4)](const QString &) { return fileSystem; };
    settings.recordBatchBytes = 1024 * 1024;
    // The disk as a power loss would leave it: only what was flushed. Each flush copies the
    // archive as it is to "<disk>.<n>" (n counting the flushes from 0; the last three kept); the
    // record may name only bytes that are there.
    settings.flushData = [archive = args.value(1), disk = args.value(3), flushes = std::make_shared<int>(0)](int) -> std::optional<QString> {
        const int n = (*flushes)++;
        const QString next = disk + ".next";
        QFile::remove(next);
        if (!QFile::copy(archive, next))
            return QStringLiteral("not copied");
        // One step, as the test may kill this process at any moment.
        if (std::rename(QFile::encodeName(next).constData(), QFile::encodeName(disk + '.' + QString::number(n)).constData()) != 0)
            return QStringLiteral("not renamed");
        QFile::remove(disk + '.' + QString::number(n - 3));
        return std::nullopt;
    };
    ArchiveDownload step(settings);
    QObject::connect(&step, &ArchiveDownload::finished, [](std::optional<Failure>) { QCoreApplication::exit(3); });
    step.start(args.value(0));
    return QCoreApplication::exec();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "--download-until-killed")
        return downloadUntilKilled(args.mid(2));
    NetworkStepsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return test_parts::exec(&test, args);
}
#include "test_network_steps.moc"
