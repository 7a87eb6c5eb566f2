// The link lookup and the archive download against a scripted server on 127.0.0.1.
#include "pipeline/archive_download.h"
#include "pipeline/link_lookup.h"
#include "support/scripted_http_server.h"
#include "support/test_certificate.h"

#include <QTest>

namespace {

struct LookupResult {
    bool done = false;
    std::optional<QString> link;
    std::optional<Failure> failure;
};

LookupResult lookUp(const QString &url)
{
    LookupResult result;
    QObject context;
    LinkLookup::fetch(url, &context, [&](std::optional<QString> link, std::optional<Failure> failure) {
        result = {true, link, failure};
    });
    QTest::qWaitFor([&] { return result.done; }, 10000);
    return result;
}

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
};

} // namespace

class NetworkStepsTest : public QObject {
    Q_OBJECT
    QTemporaryDir folder;
    TestCertificate tls;

    DownloadResult download(const QString &url, const QString &file, ArchiveDownload::Clock clock = {})
    {
        DownloadResult result;
        std::int64_t fakeNow = 0;
        if (!clock)
            clock = [&] { return fakeNow += 400000; }; // 0.4 s further at every reading
        ArchiveDownload step(clock);
        step.start(url, file, [&](const DownloadProgress &p) { result.chunks << p; },
                   [&](std::optional<Failure> failure) {
                       result.done = true;
                       result.failure = failure;
                   });
        QTest::qWaitFor([&] { return result.done; }, 15000);
        return result;
    }

    static QByteArray fileBytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(tls.make(folder));
        tls.trustInThisProcess();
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
        QCOMPARE(LinkLookup::findDirectLink(text).value_or(QString()), link);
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
        Failure failure;
        const auto decoded = LinkLookup::decodePage(body, contentType, failure);
        if (text == "!") {
            QVERIFY(!decoded);
            QVERIFY(failure.text.startsWith("Exception: "));
        } else {
            QCOMPARE(decoded.value_or("<failed>"), text);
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
            QVERIFY(tooMany.failure && !tooMany.failure->text.isEmpty());
            QCOMPARE(lookUp(server.url("/nolink")).failure->text, "Exception: Could not find direct download link");
            QCOMPARE(lookUp(server.url("/missing")).failure->text, "Exception: Failed to load MediaFire page");
            QCOMPARE(lookUp(server.url("/500")).failure->text, "Exception: Failed to load MediaFire page");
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

        const quint16 closedPort = plain.port();
        const QString url = plain.url("/page");
        plain = ScriptedHttpServer(); // nobody listens there any more
        const auto refused = lookUp(url);
        QVERIFY(refused.failure);
        QVERIFY2(refused.failure->text.contains("refused", Qt::CaseInsensitive), qPrintable(refused.failure->text));
        Q_UNUSED(closedPort);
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
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(10 * 1024 * 1024, 'x')); // a longer archive from an earlier run
        }
        const auto result = download(server.url("/archive"), file);
        QVERIFY2(!result.failure, qPrintable(result.failure ? result.failure->text : ""));
        QCOMPARE(fileBytes(file), body);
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

    void downloadWithoutLengthOrLongerThanAnnounced()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body(300000, 'z');
        server.routes["/nolength"] = {200, "OK", {}, body, false, -1, 3};
        auto result = download(server.url("/nolength"), folder.filePath("nolength.7z"));
        QVERIFY(!result.failure);
        QCOMPARE(fileBytes(folder.filePath("nolength.7z")).size(), body.size());
        for (const auto &chunk : result.chunks) {
            QCOMPARE(chunk.progress, 0.0);
            QVERIFY(!chunk.status.contains("/ "));
            QVERIFY(!chunk.status.contains("Timp estimat"));
        }
    }

    void downloadFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("cutAfter");
        QTest::addColumn<QString>("text"); // a prefix of the failure's text form
        QTest::newRow("404") << 404 << qint64(-1) << "HttpException: Failed to download file (Status 404)";
        QTest::newRow("500") << 500 << qint64(-1) << "HttpException: Failed to download file (Status 500)";
        QTest::newRow("206") << 206 << qint64(-1) << "HttpException: Failed to download file (Status 206)";
        QTest::newRow("cut short") << 200 << qint64(1000) << "";
    }
    void downloadFailures()
    {
        QFETCH(int, status);
        QFETCH(qint64, cutAfter);
        QFETCH(QString, text);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedResponse response{status, "Whatever", {}, QByteArray(200000, 'q')};
        response.cutAfter = cutAfter;
        server.routes["/archive"] = response;
        const QString file = folder.filePath(QStringLiteral("failed-%1.7z").arg(QTest::currentDataTag()));
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("earlier archive");
        }
        const auto result = download(server.url("/archive"), file);
        QVERIFY(result.done);
        QVERIFY(result.failure);
        QVERIFY2(result.failure->text.startsWith(text) && !result.failure->text.isEmpty(), qPrintable(result.failure->text));
        if (status != 200) {
            QCOMPARE(fileBytes(file), QByteArray("earlier archive")); // never opened
            QVERIFY(result.chunks.isEmpty());
        } else {
            QVERIFY(fileBytes(file).size() <= 1000); // the partial file stays, closed
            QFile check(file);
            QVERIFY(check.remove());
        }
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
        QCOMPARE(fileBytes(file), body);
        const auto tooMany = download(secure.url("/r6"), folder.filePath("six.7z"));
        QVERIFY(tooMany.failure);
        QCOMPARE(tooMany.failure->text, "Too many redirects");
        const auto downgraded = download(secure.url("/down"), folder.filePath("down.7z"));
        QVERIFY(downgraded.failure);
        QVERIFY(plain.requests.isEmpty());
        const auto chunkedResult = download(secure.url("/chunked"), folder.filePath("chunked.7z"));
        QVERIFY(!chunkedResult.failure);
        QCOMPARE(fileBytes(folder.filePath("chunked.7z")), body);
        QCOMPARE(chunkedResult.chunks.last().progress, 0.0); // no length announced
        QVERIFY(!download(secure.url("/many"), folder.filePath("many.7z")).failure);
        QCOMPARE(fileBytes(folder.filePath("many.7z")), manyBody);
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
        QVERIFY2(result.failure->text.contains("certificate", Qt::CaseInsensitive), qPrintable(result.failure->text));
        QVERIFY(!QFile::exists(folder.filePath("untrusted.7z")));
    }

    void downloadOfAnUnusableLink()
    {
        const auto result = download(QStringLiteral("https://download bad link"), folder.filePath("bad.7z"));
        QVERIFY(result.failure);
        QVERIFY(!QFile::exists(folder.filePath("bad.7z")));
    }
};

QTEST_GUILESS_MAIN(NetworkStepsTest)
#include "test_network_steps.moc"
