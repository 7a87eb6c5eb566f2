// Whole installs through the real screen: a share-site server process on 127.0.0.1, real
// 7z archives, the real 7-Zip, the folder dialog answered through its seam, buttons pressed.
#include "installer/display_text.h"
#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"
#include "pipeline/disk/file_names.h"
#include "support/archives.h"
#include "support/processes.h"
#include "support/scripted_services.h"
#include "support/screen_fixture.h"
#include "support/scripted_http_server.h"
#include "support/share_server_process.h"
#include "support/test_bytes.h"
#include "support/quarantine.h"
#include "support/test_certificate.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

namespace {

// The file stand-in of the registry, with a moment of the test's own just before it is used:
// the run calls it between extraction and the deletion of the archive.
class HookedRegistry : public RegistryApi {
public:
    std::function<void()> beforeOpen;
    long refuseOpenWith = Success;

    long openKey(const std::u16string &key, Handle &handle) override
    {
        if (beforeOpen)
            beforeOpen();
        if (refuseOpenWith != Success)
            return refuseOpenWith;
        return hostRegistry().openKey(key, handle);
    }
    long createKey(const std::u16string &key, Handle &handle) override { return hostRegistry().createKey(key, handle); }
    long setStringValue(Handle h, const std::u16string &n, const std::u16string &d, unsigned long s) override
    {
        return hostRegistry().setStringValue(h, n, d, s);
    }
    long closeKey(Handle h) override { return hostRegistry().closeKey(h); }
};



struct Banner {
    QString message;
    QRgb color;
};

} // namespace

class InstallRunTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;
    TestCertificate tls;
    ShareServerProcess server;
    ScreenFixture screen;
    std::shared_ptr<ScriptedFolderPicker> picker;
    HookedRegistry registry;
    QList<Banner> banners;
    QString archives;
    std::map<QString, QByteArray> gameFiles;
    std::shared_ptr<QStringList> indicatorCalls; // what the desktop was shown of the runs

    // The archive goes beside the game, under the chosen base folder.
    static QString downloadsFolder(const QString &base) { return QDir(base).filePath(file_names::DownloadsFolder); }
    static QString archivePath(const QString &base) { return downloadsFolder(base) + '/' + file_names::Archive; }

    bool openScreen(const QString &shareId, const QString &base,
                    const std::function<void(InstallerServices &)> &adjust = {})
    {
        picker = std::make_shared<ScriptedFolderPicker>();
        picker->replies.push_back({base, std::nullopt});
        InstallerServices services = InstallerServices::programDefaults();
        services.install.sharePageUrl = server.sharePage(shareId);
        services.folderPicker = picker;
        services.install.registry = &registry;
        services.install.caFile = tls.certificateFile;
        services.install.extraction.recheckAfterMs = 50;
        indicatorCalls = std::make_shared<QStringList>();
        services.makeRunIndicator = RecordingIndicator::maker(indicatorCalls);
        if (adjust)
            adjust(services);
        if (!screen.open(services))
            return false;
        banners.clear();
        connect(screen.state, &DownloaderWidgetState::bannerShown, this,
                [this](BannerEntry *b) { banners << Banner{b->message, b->color.rgba()}; });
        screen.pressOn(screen.item("folderChooser"));
        if (!screen.settle())
            return false;
        banners.clear();
        return screen.state->selectedDirectory() == base;
    }

    // Presses the download button and waits for the run to end.
    bool runInstall()
    {
        QSignalSpy ended(screen.state, &DownloaderWidgetState::runEnded);
        screen.pressOn(screen.item("downloadButton"));
        if (!QTest::qWaitFor([&] { return ended.count() > 0; }, 60000))
            return false;
        return screen.settle() && ended.count() == 1;
    }

    // Presses the download button when no run will start (turned away at the press).
    bool pressTurnedAway()
    {
        screen.pressOn(screen.item("downloadButton"));
        return screen.settle() && !screen.state->fields().runUnderway;
    }

    // Mounts a small file system of its own at `folder` (root only); false when it cannot.
    static bool mountSmall(const QString &folder, const QString &size)
    {
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder});
        return mount.waitForFinished(10000) && mount.exitCode() == 0;
    }

    QString registeredGamePath() const
    {
        const QJsonObject hive =
            QJsonDocument::fromJson(archives::readFile(work.filePath("config/zelvar-installer/registry.json"))).object();
        return hive["Software\\SAMP"].toObject()["gta_sa_exe"].toObject()["data"].toString();
    }

    void expectBackOnSetup(const QString &base, const QString &errorBanner)
    {
        QVERIFY(screen.shows("setupCard"));
        QCOMPARE(screen.state->selectedDirectory(), base);
        QVERIFY(!screen.state->isDownloading());
        QVERIFY(!screen.state->isExtracting());
        QVERIFY(!banners.isEmpty());
        QVERIFY2(banners.last().message.startsWith(errorBanner), qPrintable(banners.last().message));
        QCOMPARE(banners.last().color, 0xFFB91C1Cu);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath("config")));
        qputenv("TMPDIR", QFile::encodeName(work.path()));
        QVERIFY(QDir().mkpath(work.filePath("cwd")));
        QVERIFY(QDir::setCurrent(work.filePath("cwd")));
        QVERIFY(tls.make(work));
        tls.trustInThisProcess();

        archives = work.filePath("archives");
        const QByteArray client = "#!/bin/sh\n{ pwd; echo \"args:$#\"; } >> \"$(dirname \"$0\")/launched.txt\"\n";
        gameFiles = {{"gta_sa.exe", QByteArray(400000, 'g')},
                     {"samp.exe", client},
                     {"models/gta3.img", QByteArray(2000000, 'm')},
                     {"modloader/Zelvar/readme ăș.txt", "mods"}};
        QVERIFY(archives::make(archives + "/game.7z", gameFiles, work.path()));
        std::map<QString, QByteArray> modded = gameFiles;
        modded["d3d9.dll"] = QByteArray(90000, 'd');
        modded["vorbisFile.dll"] = QByteArray(1000, 'v'); // written after samp.exe
        QVERIFY(archives::make(archives + "/modded.7z", modded, work.path()));
        QVERIFY(archives::make(archives + "/nogame.7z", {{"samp.exe", client}, {"readme.txt", "no game here"}}, work.path()));
        QVERIFY(archives::make(archives + "/corrupt.7z", {{"a.bin", QByteArray(300000, 'a')}}, work.path(), true));
        QByteArray corrupt = archives::readFile(archives + "/corrupt.7z");
        corrupt[corrupt.size() / 3] = char(corrupt[corrupt.size() / 3] ^ 0x55);
        QVERIFY(archives::writeFile(archives + "/corrupt.7z", corrupt));
        QVERIFY(server.start(QFINDTESTDATA("../scripts/share_server.py"), archives, tls.certificateFile,
                             work.filePath("key.pem")));
    }

    void cleanup()
    {
        screen.close();
        registry.beforeOpen = nullptr;
        registry.refuseOpenWith = RegistryApi::Success;
    }

    void wholeInstallThenLaunch()
    {
        const QString base = work.filePath("Jocuri ăîșț cu spații");
        const QString install = base + "/SAMP Zelvar";
        // An archive an earlier run left, with its record (no validator to resume by): written over.
        QVERIFY(archives::writeFile(archivePath(base), "an archive left by an earlier run"));
        QVERIFY(archives::writeFile(archivePath(base) + ".resume", "{\"validator\":\"\",\"total\":\"-1\"}"));
        QVERIFY(archives::writeFile(downloadsFolder(base) + "/notes.txt", "the player's own file"));
        QVERIFY(openScreen("game", base));

        // Presses while the run is going, the span between extraction and success included.
        int ignoredPresses = 0;
        auto pressAgain = [&] {
            if (screen.state->fields().runUnderway) {
                screen.state->_downloadAndExtract();
                ++ignoredPresses;
            }
        };
        auto watch = connect(screen.state, &DownloaderWidgetState::redrawn, this, pressAgain);
        registry.beforeOpen = [&] {
            QVERIFY(QFile::exists(archivePath(base)));
            pressAgain();
        };
        QStringList cards;
        auto cardWatch = connect(screen.state, &DownloaderWidgetState::redrawn, this,
                                 [&] { cards << screen.state->cardName(); });

        QVERIFY(runInstall());
        disconnect(watch);
        disconnect(cardWatch);
        QVERIFY(ignoredPresses >= 3);

        for (const auto &[name, bytes] : gameFiles)
            QCOMPARE(archives::readFile(install + '/' + name), bytes);
        QCOMPARE(registeredGamePath(), install + "/gta_sa.exe");
        QVERIFY(!QFile::exists(archivePath(base)));
        QVERIFY(!QFile::exists(archivePath(base) + ".resume"));
        QCOMPARE(archives::readFile(downloadsFolder(base) + "/notes.txt"), "the player's own file"); // not emptied: kept
        QVERIFY(!QFile::exists(downloadsFolder(base) + '/' + file_names::Lock));
        QVERIFY(!QFile::exists(base + '/' + file_names::Lock));
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(screen.state->status(), texts::Success);
        QCOMPARE(screen.state->progress(), 1.0);
        QVERIFY(!cards.contains("setup")); // the progress card stays up until the run ends

        QCOMPARE(banners.size(), 3);
        QCOMPARE(banners[0].message, "După descărcare poți deschide SAMP-ul din locația: " + install);
        QCOMPARE(banners[0].color, 0xFF065F46u);
        QCOMPARE(banners[1].message, "După dezarhivare poți deschide SAMP-ul din locația: " + install);
        QCOMPARE(banners[1].color, 0xFF965A26u);
        QCOMPARE(banners[2].message, "SAMP cu Zelvar a fost instalat în locația: " + install);
        QCOMPARE(banners[2].color, 0xFF005E9Eu);
        QCOMPARE(screen.text("bannerPath"), install);
        screen.screenshot("10-installed");
        // The desktop saw the run: awake from its start to its end, progress, a clear bar at the end.
        QCOMPARE(indicatorCalls->first(), "awake on");
        QVERIFY(indicatorCalls->contains("progress normal 1.000"));
        QCOMPARE(indicatorCalls->mid(indicatorCalls->size() - 3), (QStringList{"awake off", "progress none", "attention"}));
        QCOMPARE(indicatorCalls->count("awake on"), 1);

        screen.pressOn(screen.item("openSampButton"));
        QTRY_COMPARE_WITH_TIMEOUT(archives::readFile(install + "/launched.txt"), (install + "\nargs:0\n").toUtf8(), 5000);
    }

    void pageWithoutALink()
    {
        const QString base = work.filePath("nolink base");
        QVERIFY(openScreen("nolink", base));
        QVERIFY(runInstall());
        QCOMPARE(screen.state->status(), "Failed to get download link");
        QCOMPARE(screen.state->progress(), 0.0);
        expectBackOnSetup(base, "Failed to get direct download link: Exception: Could not find direct download link");
        QCOMPARE(banners.size(), 1);
        QVERIFY(!QDir(downloadsFolder(base)).exists());
    }

    // The host's forms in the real window: the scrambled link installs; a page that asks for a wait
    // counts down on the card, then installs; a removed file ends on the setup card with the
    // host's number and what to do, with nothing made on disk and its kind in the details.
    void theHostsFormsOfTheSharePage()
    {
        run_details::install();
        const QString scrambled = work.filePath("scrambled base");
        QVERIFY(openScreen("scrambled.game", scrambled));
        QVERIFY(runInstall());
        QVERIFY(screen.shows("successCard"));
        for (const auto &[name, bytes] : gameFiles)
            QCOMPARE(archives::readFile(scrambled + "/SAMP Zelvar/" + name), bytes);
        screen.close();

        const QString limited = work.filePath("limited base");
        QVERIFY(openScreen("limit3.game", limited, [](InstallerServices &s) { s.install.lookupTiming.secondMs = 50; }));
        QStringList statuses;
        auto watch = connect(screen.state, &DownloaderWidgetState::redrawn, this, [&] {
            if (statuses.value(statuses.size() - 1) != screen.state->status())
                statuses << screen.state->status();
        });
        QVERIFY(runInstall());
        disconnect(watch);
        QVERIFY(screen.shows("successCard"));
        QVERIFY2(statuses.contains(texts::waitingForHost(3)) && statuses.contains(texts::waitingForHost(1)),
                 qPrintable(statuses.join(" | ")));
        QCOMPARE(texts::waitingForHost(125), "Gazda fișierului cere o pauză. Caut din nou linkul peste 2:05…");
        screen.close();

        const QString removed = work.filePath("removed base");
        QVERIFY(openScreen("error320.game", removed));
        QVERIFY(runInstall());
        QCOMPARE(screen.state->status(), "Failed to get download link");
        expectBackOnSetup(removed, "Failed to get direct download link: " + texts::fileRemoved(320));
        QCOMPARE(banners.size(), 1);
        QCOMPARE(QDir(removed).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QVERIFY(run_details::text().contains("the share page says: removed (errno 320)"));
        QVERIFY(run_details::text().contains("file removed"));
        screen.screenshot("11c-file-removed");
    }

    void archiveAnsweredWith404ThenASecondRunSucceeds()
    {
        const QString base = work.filePath("second run");
        QVERIFY(openScreen("later", base));
        QVERIFY(runInstall());
        QCOMPARE(screen.state->status(), "Operation failed");
        QCOMPARE(screen.state->progress(), 0.0);
        expectBackOnSetup(base, "Error: HttpException: Failed to download file (Status 404)");
        // Folders made for a run that failed before its first byte go again.
        QVERIFY(!QDir(downloadsFolder(base)).exists());
        QVERIFY(!QDir(base + "/SAMP Zelvar").exists());
        screen.screenshot("11-error-404");
        QCOMPARE(indicatorCalls->mid(indicatorCalls->size() - 3), (QStringList{"awake off", "progress error", "attention"}));

        QVERIFY(QFile::copy(archives + "/game.7z", archives + "/later.7z"));
        QVERIFY(runInstall());
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(archives::readFile(base + "/SAMP Zelvar/gta_sa.exe"), gameFiles["gta_sa.exe"]);
        QVERIFY(!QDir(downloadsFolder(base)).exists()); // emptied by the install: removed
    }

    void corruptArchive()
    {
        const QString base = work.filePath("corrupt base");
        QVERIFY(openScreen("corrupt", base));
        QVERIFY(runInstall());
        QCOMPARE(screen.state->status(), "Operation failed");
        expectBackOnSetup(base, "Error: Exception: Error extracting file: Exception: 7-Zip extraction failed: ");
        QVERIFY(banners.last().message.contains("CRC Failed"));
        // A broken archive goes (the next press downloads it again); the banner says so on its last line.
        QVERIFY(!QFile::exists(archivePath(base)));
        QVERIFY(banners.last().message.endsWith(texts::BrokenArchiveRemoved));
        QVERIFY(screen.text("bannerPlainText").endsWith(texts::BrokenArchiveRemoved.mid(1)));
        screen.screenshot("11b-broken-archive");
    }

    void refusedRegistryAndUndeletableArchiveAreWarnings()
    {
        const QString base = work.filePath("warnings") + "/"; // given with a trailing separator
        const QString install = base + "SAMP Zelvar";
        QVERIFY(openScreen("game", base));
        registry.refuseOpenWith = RegistryApi::AccessDenied;
        registry.beforeOpen = [&] {
            // Something holds the archive's name: a folder with a file in it cannot be removed.
            QFile::remove(archivePath(base));
            archives::writeFile(archivePath(base) + "/held.txt", "x");
        };
        QVERIFY(runInstall());
        QDir(archivePath(base)).removeRecursively();
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(banners.size(), 4);
        const QString registryWarning =
            "Warning: Failed to update SAMP registry. You may need to set GTA:SA path manually.";
        QCOMPARE(banners[2].message, registryWarning);
        QCOMPARE(banners[2].color, 0xFFB91C1Cu);
        QVERIFY2(banners[3].message.startsWith(registryWarning + "\nWarning: Could not delete the downloaded archive "
                                               + archivePath(base)),
                 qPrintable(banners[3].message));
        QCOMPARE(banners[3].color, 0xFFB91C1Cu);
        // The warnings stay on screen under the success card's buttons, no blue banner replacing
        // them; in the room there, the last one whole and the other counted.
        QVERIFY(screen.shows("messageBanner"));
        const QString shown = screen.text("bannerPlainText");
        QVERIFY2(shown == banners[3].message
                     || shown == texts::moreLines(1) + "\n" + banners[3].message.section('\n', 1),
                 qPrintable(shown));
        QQuickItem *closeButton = screen.item("closeButton");
        QVERIFY(screen.item("bannerBox")->mapToScene(QPointF(0, 0)).y()
                >= closeButton->mapToScene(QPointF(0, closeButton->height())).y());
        QCOMPARE(screen.item("bannerBox")->property("color").value<QColor>().rgba(), 0xFFB91C1Cu);
        screen.screenshot("12-success-with-warning");
        QVERIFY(QFile::exists(install + "/gta_sa.exe"));
    }
    // Closing the window mid-download stops the transfer: the partial archive is closed and
    // stays on disk beside the game with its validator; the next installer resumes it.
    void closingDuringTheDownloadCancelsItAndTheNextRunResumes()
    {
        std::map<QString, QByteArray> files = gameFiles;
        files["models/noise.bin"] = randomBytes(3 * 1024 * 1024, 10);
        QVERIFY(archives::make(work.filePath("noisy.7z"), files, work.path()));
        const QByteArray archive = archives::readFile(work.filePath("noisy.7z"));
        const qint64 cut = 1024 * 1024;
        ScriptedHttpServer share;
        QVERIFY(share.listen(tls.certificate, tls.key));
        const QString link = QStringLiteral("https://download@127.0.0.1:%1/archive").arg(share.port());
        share.routes["/page"] = {200, "OK", {{"Content-Type", "text/html"}}, "<a href=\"" + link.toUtf8() + "\">"};
        share.handlers["/archive"] = [&](int index, const QByteArray &head) {
            if (index == 0) {
                ScriptedResponse slow{200, "OK", {{"ETag", "\"e1\""}}, archive};
                slow.stallAfter = cut; // and then nothing, until the window is closed
                return slow;
            }
            return partialContent(head, archive, "\"e1\"");
        };
        const QString base = work.filePath("closed during download");
        auto useShare = [&](InstallerServices &s) { s.install.sharePageUrl = share.url("/page"); };
        QVERIFY(openScreen("unused", base, useShare));
        screen.pressOn(screen.item("downloadButton"));
        QVERIFY(QTest::qWaitFor([&] { return screen.state->status().startsWith("1.0 MB descărcat"); }, 20000));
        QVERIFY(isOpenHere(archivePath(base)));
        screen.close();
        QCOMPARE(indicatorCalls->mid(indicatorCalls->size() - 2), (QStringList{"awake off", "progress none"}));
        QVERIFY(QTest::qWaitFor([&] { return !isOpenHere(archivePath(base)); }, 5000));
        QCOMPARE(QFileInfo(archivePath(base)).size(), cut);
        QVERIFY(QFile::exists(archivePath(base) + ".resume"));

        QVERIFY(openScreen("unused", base, useShare));
        QVERIFY(runInstall());
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(archives::readFile(base + "/SAMP Zelvar/models/noise.bin"), files["models/noise.bin"]);
        QCOMPARE(share.requests.count("/archive"), 2);
        QCOMPARE(requestHeader(share.requestHeads.last(), "Range"), "bytes=" + QByteArray::number(cut) + "-");
        QCOMPARE(requestHeader(share.requestHeads.last(), "If-Range"), "\"e1\"");
        QVERIFY(!QDir(downloadsFolder(base)).exists());
    }

    // The archive's server, answering ranges by the archive's validator the way download servers
    // do: a Range with a matching If-Range gets its part, anything else the whole archive.
    static void serveArchive(ScriptedHttpServer &share, const QByteArray &body, const QByteArray &etag)
    {
        share.handlers["/archive"] = [body, etag](int, const QByteArray &head) { return servedFile(head, body, etag); };
    }

    // A whole archive is never downloaded twice: after an extraction that failed for want of
    // room, the next press asks the server once whether it is unchanged and extracts it; an
    // archive 7-Zip finds broken is removed, and the next press downloads it again; a changed
    // file on the server is downloaded afresh.
    void aCompleteArchiveIsNotDownloadedTwice_data()
    {
        QTest::addColumn<QString>("firstRun"); // how the first run's extraction fails
        QTest::addColumn<bool>("changed");     // the server's file changes before the second press
        QTest::newRow("no room, then reused") << "no room" << false;
        QTest::newRow("no room, then changed on the server") << "no room" << true;
        QTest::newRow("broken, then downloaded again") << "broken" << false;
    }
    void aCompleteArchiveIsNotDownloadedTwice()
    {
        QFETCH(QString, firstRun);
        QFETCH(bool, changed);
        const QByteArray good = archives::readFile(archives + "/game.7z");
        std::map<QString, QByteArray> newer = gameFiles;
        newer["modloader/Zelvar/readme ăș.txt"] = "mods, second edition";
        QVERIFY(archives::make(work.filePath("newer.7z"), newer, work.path()));
        ScriptedHttpServer share;
        QVERIFY(share.listen(tls.certificate, tls.key));
        const QString link = QStringLiteral("https://download@127.0.0.1:%1/archive").arg(share.port());
        share.routes["/page"] = {200, "OK", {{"Content-Type", "text/html"}}, "<a href=\"" + link.toUtf8() + "\">"};
        if (firstRun == "broken")
            serveArchive(share, archives::readFile(archives + "/corrupt.7z"), "\"broken\"");
        else
            serveArchive(share, good, "\"e1\"");
        const QString base = work.filePath("complete " + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(openScreen("unused", base, [&](InstallerServices &s) {
            s.install.sharePageUrl = share.url("/page");
            if (firstRun == "no room")
                s.install.extraction.freeSpace = [](const QString &) { return qint64(1024); };
        }));
        QVERIFY(runInstall());
        QVERIFY(screen.shows("setupCard"));
        const QString banner = banners.last().message;
        if (firstRun == "no room") {
            QVERIFY2(banner.startsWith("Error: Exception: Error extracting file: Not enough free space in "), qPrintable(banner));
            QVERIFY2(banner.endsWith(texts::pressAgainToExtract(formatFixed(good.size() / (1024.0 * 1024.0), 1))),
                     qPrintable(banner)); // kept: the next press goes on without downloading
            QCOMPARE(archives::readFile(archivePath(base)), good); // kept, with its validator
            QVERIFY(QFile::exists(archivePath(base) + ".resume"));
        } else {
            QVERIFY2(banner.contains("CRC Failed"), qPrintable(banner));
            QVERIFY2(banner.endsWith(texts::BrokenArchiveRemoved), qPrintable(banner));
            QVERIFY(!QFile::exists(archivePath(base)));
            QVERIFY(!QFile::exists(archivePath(base) + ".resume"));
            serveArchive(share, good, "\"e1\"");
        }
        if (changed)
            serveArchive(share, archives::readFile(work.filePath("newer.7z")), "\"e2\"");

        share.requestHeads.clear();
        share.requests.clear();
        const bool reused = firstRun == "no room" && !changed;
        // Where the archive is reused, 7-Zip waits at the gate so that the screen can be read
        // while the extraction runs, as with a real archive of several GB.
        const QString gate = work.filePath("gate " + QString::fromLatin1(QTest::currentDataTag()));
        const QString gated = work.filePath("gated-7z.sh");
        QVERIFY(archives::writeFile(gated, "#!/bin/sh\n[ \"$1\" = x ] && for i in $(seq 600); do [ -e \"$ZELVAR_GATE\" ] && break; sleep 0.1; done\n"
                                           "exec 7zz \"$@\"\n"));
        QFile(gated).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("ZELVAR_GATE", gate.toUtf8());
        QVERIFY(openScreen("unused", base, [&](InstallerServices &s) {
            s.install.sharePageUrl = share.url("/page");
            if (reused)
                s.install.extraction.programSource = gated;
        }));
        QStringList statuses;
        auto watch = connect(screen.state, &DownloaderWidgetState::redrawn, this, [&] {
            if (statuses.isEmpty() || statuses.last() != screen.state->status())
                statuses << screen.state->status();
        });
        QSignalSpy ended(screen.state, &DownloaderWidgetState::runEnded);
        screen.pressOn(screen.item("downloadButton"));
        if (reused) {
            // Said in the blue banner, still there 2 s after the press while 7-Zip works.
            QVERIFY(QTest::qWaitFor([&] { return screen.state->isExtracting(); }, 30000));
            QTest::qWait(2000);
            QVERIFY(screen.settle());
            QCOMPARE(screen.text("bannerTextBefore").section(QLatin1Char(10), 0, 0), texts::ArchiveAlreadyDownloaded);
            QCOMPARE(banners.last().color, 0xFF005E9Eu);
            QVERIFY(screen.state->isExtracting());
            screen.screenshot("13-archive-already-downloaded");
            QVERIFY(archives::writeFile(gate, ""));
        }
        QVERIFY(QTest::qWaitFor([&] { return ended.count() > 0; }, 60000));
        QVERIFY(screen.settle());
        disconnect(watch);
        QVERIFY(screen.shows("successCard"));
        const auto &files = changed ? newer : gameFiles;
        for (const auto &[name, bytes] : files)
            QCOMPARE(archives::readFile(base + "/SAMP Zelvar/" + name), bytes);
        QCOMPARE(share.requests.count("/archive"), 1);
        const QByteArray request = share.requestHeads[share.requests.indexOf("/archive")];
        if (firstRun == "broken") {
            QVERIFY(requestHeader(request, "Range").isEmpty());
        } else {
            QCOMPARE(requestHeader(request, "Range"), "bytes=" + QByteArray::number(good.size() - 1) + "-");
            QCOMPARE(requestHeader(request, "If-Range"), "\"e1\"");
        }
        QCOMPARE(statuses.contains(texts::ArchiveAlreadyDownloaded), reused);
        QVERIFY(!statuses.contains("0.0 MB descărcat") || !reused);
        QCOMPARE(std::any_of(banners.begin(), banners.end(),
                             [](const Banner &b) { return b.message == texts::DownloadStartsOver; }),
                 changed);
        QVERIFY(!QDir(downloadsFolder(base)).exists()); // both gone with the install
    }

    // A download that runs out of attempts says how the next press goes on.
    void aFailedDownloadSaysHowToGoOn()
    {
        const QByteArray archive = randomBytes(3 * 1024 * 1024, 11);
        ScriptedHttpServer share;
        QVERIFY(share.listen(tls.certificate, tls.key));
        const QString link = QStringLiteral("https://download@127.0.0.1:%1/archive").arg(share.port());
        share.routes["/page"] = {200, "OK", {{"Content-Type", "text/html"}}, "<a href=\"" + link.toUtf8() + "\">"};
        share.handlers["/archive"] = [&](int index, const QByteArray &) {
            ScriptedResponse cut{200, "OK", {{"ETag", "\"c1\""}}, archive};
            cut.cutAfter = index == 0 ? 1536 * 1024 : 0;
            if (index > 0) {
                cut.status = 206;
                cut.headers << QPair<QByteArray, QByteArray>{"Content-Range", "bytes 1572864-3145727/3145728"};
            }
            return cut;
        };
        const QString base = work.filePath("download gives up");
        QVERIFY(openScreen("unused", base, [&](InstallerServices &s) {
            s.install.sharePageUrl = share.url("/page");
            s.install.retry = RetryPolicy({10, 10, 10, 10, 10});
        }));
        QVERIFY(runInstall());
        expectBackOnSetup(base, "Error: The download failed after 6 attempts. The connection to 127.0.0.1 was lost: ");
        QVERIFY2(banners.last().message.endsWith(
                     "\nApasă din nou „Descarcă Modpack Zelvar” ca să continui de la cei 1.5 MB deja descărcați."),
                 qPrintable(banners.last().message));
        QCOMPARE(QFileInfo(archivePath(base)).size(), 1536 * 1024);
    }

    // What is the player's under the base folder is left as it is: a link in the place of the
    // downloads folder (never written through, never removed), an archive the player saved there
    // (no record of the installer's beside it), and their own empty downloads folder, which an
    // install uses but does not remove.
    void thePlayersOwnFilesAreLeftAlone()
    {
        const QString outside = work.filePath("somebody else's folder");
        QVERIFY(archives::writeFile(outside + "/theirs.txt", "theirs"));
        const QString linked = work.filePath("linked downloads");
        QVERIFY(QDir().mkpath(linked));
        QVERIFY(QFile::link(outside, downloadsFolder(linked)));
        QVERIFY(openScreen("game", linked));
        QVERIFY(pressTurnedAway());
        QCOMPARE(banners.last().message, "Error: Cannot use the folder " + downloadsFolder(linked) + ": "
                                             + texts::LinkLeftAlone);
        QVERIFY(QFileInfo(downloadsFolder(linked)).isSymLink());
        QCOMPARE(QDir(outside).entryList(QDir::Files), QStringList{"theirs.txt"});
        screen.close();

        const QString saved = work.filePath("saved by the browser");
        QVERIFY(archives::writeFile(archivePath(saved), "the player's own download"));
        QVERIFY(openScreen("game", saved));
        QVERIFY(runInstall());
        expectBackOnSetup(saved, "Error: " + texts::notTheInstallers(archivePath(saved)));
        QCOMPARE(archives::readFile(archivePath(saved)), "the player's own download");
        QCOMPARE(QDir(downloadsFolder(saved)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{file_names::Archive});
        QVERIFY(!QDir(saved + "/SAMP Zelvar").exists()); // made for the run, empty: gone again
        screen.close();

        const QString own = work.filePath("own empty downloads");
        QVERIFY(QDir().mkpath(downloadsFolder(own)));
        QVERIFY(openScreen("game", own));
        QVERIFY(runInstall());
        QVERIFY(screen.shows("successCard"));
        QVERIFY(QDir(downloadsFolder(own)).exists());
        QVERIFY(QDir(downloadsFolder(own)).isEmpty());
    }

    // Folders that fail later on a player's PC, said before the first byte: a FAT32 drive (a USB
    // stick) for an archive of 5 GB; and a folder OneDrive syncs, said when it is chosen (the
    // install is not refused).
    void foldersThatWouldFailLater()
    {
        ScriptedHttpServer share;
        QVERIFY(share.listen(tls.certificate, tls.key));
        const QString link = QStringLiteral("https://download@127.0.0.1:%1/archive").arg(share.port());
        share.routes["/page"] = {200, "OK", {{"Content-Type", "text/html"}}, "<a href=\"" + link.toUtf8() + "\">"};
        ScriptedResponse huge{200, "OK", {{"ETag", "\"big\""}}, QByteArray(4096, 'h')};
        huge.announcedLength = qint64(5) << 30;
        huge.stallAfter = 4096; // what little comes would be written, were it taken
        share.routes["/archive"] = huge;
        const QString base = work.filePath("usb stick");
        QVERIFY(openScreen("unused", base, [&](InstallerServices &s) {
            s.install.sharePageUrl = share.url("/page");
            s.install.fileSystem = [](const QString &) { return QStringLiteral("FAT32"); };
        }));
        QVERIFY(runInstall());
        expectBackOnSetup(base, "Error: " + texts::tooLargeForFat(downloadsFolder(base), "FAT32", texts::TheArchive, "5.00 GB"));
        QVERIFY(!QFile::exists(archivePath(base)));
        screen.screenshot("12-fat32");
        screen.close();

        const QString cloud = work.filePath("OneDrive - Firma");
        qputenv("OneDriveCommercial", QFile::encodeName(cloud + "/"));
        const bool opened = openScreen("game", cloud + "/Desktop");
        qunsetenv("OneDriveCommercial");
        QVERIFY(opened);
        // The confirmation stays, with the warning after it; the card shows the folder.
        QCOMPARE(screen.text("bannerPlainText"), texts::FolderChosen + "\n" + texts::OneDriveWarning);
        QVERIFY(screen.shows("downloadButton"));
        screen.screenshot("13-onedrive");
        QVERIFY(runInstall());
        QVERIFY(screen.shows("successCard"));
    }

    // A base folder that takes folders but no files (a drive's root, C:\ for a standard user):
    // nothing is written in it but the two folders. A read-only file system with writable
    // folders in it stands in for it (root only).
    void aBaseThatTakesNoFiles()
    {
        const QString base = work.filePath("drive root");
        QVERIFY(QDir().mkpath(base));
        if (!mountSmall(base, "1m"))
            QSKIP("a small file system cannot be mounted here (not root)");
        QVERIFY(QDir().mkpath(downloadsFolder(base)));
        QVERIFY(QDir().mkpath(base + "/SAMP Zelvar"));
        const bool mounted = mountSmall(downloadsFolder(base), "64m") && mountSmall(base + "/SAMP Zelvar", "64m")
                             && QProcess::execute("mount", {"-o", "remount,ro", base}) == 0;
        const bool refusesFiles = !archives::writeFile(base + "/probe.txt", "x");
        const bool opened = mounted && openScreen("game", base);
        const bool ran = opened && runInstall();
        const bool installed = ran && screen.shows("successCard");
        const QByteArray game = archives::readFile(base + "/SAMP Zelvar/gta_sa.exe");
        screen.close();
        for (const QString &folder : {downloadsFolder(base), base + "/SAMP Zelvar", base})
            QProcess::execute("umount", {folder});
        QVERIFY(mounted);
        QVERIFY(refusesFiles);
        QVERIFY(installed);
        QCOMPARE(game, gameFiles["gta_sa.exe"]);
    }

    // A whole install through a proxy named by the environment: the share page forwarded, the
    // archive through a tunnel; the share's server hears only from the proxy.
    void installsThroughAProxy()
    {
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        qputenv("http_proxy", proxy.address());
        qputenv("https_proxy", proxy.address());
        const QString base = work.filePath("through a proxy");
        const bool opened = openScreen("game", base);
        const bool ran = opened && runInstall();
        qunsetenv("http_proxy");
        qunsetenv("https_proxy");
        QVERIFY(ran);
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(archives::readFile(base + "/SAMP Zelvar/gta_sa.exe"), gameFiles["gta_sa.exe"]);
        const QUrl page(server.sharePage("game"));
        QCOMPARE(proxy.requests.size(), 2);
        QVERIFY2(proxy.requests[0].startsWith("GET http://127.0.0.1:" + QByteArray::number(page.port()) + "/"),
                 proxy.requests[0].constData());
        QVERIFY2(proxy.requests[1].startsWith("CONNECT 127.0.0.1:"), proxy.requests[1].constData());
        QCOMPARE(proxy.tunnels, 1);
    }

    // The working folder plays no part in an install: one that is gone (deleted while the
    // installer ran in it; on Windows, say, a read-only share or System32) changes nothing.
    void installsWhateverTheWorkingFolder()
    {
        const QString gone = work.filePath("working folder that went away");
        QVERIFY(QDir().mkpath(gone));
        QVERIFY(QDir::setCurrent(gone));
        QVERIFY(QDir().rmdir(gone));
        const QString base = work.filePath("any working folder");
        QVERIFY(openScreen("game", base));
        QVERIFY(runInstall());
        QVERIFY(QDir::setCurrent(work.filePath("cwd")));
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(archives::readFile(base + "/SAMP Zelvar/gta_sa.exe"), gameFiles["gta_sa.exe"]);
        QVERIFY(!QFileInfo::exists(gone));
    }

    // A host that caps each connection: the archive comes in pieces on several connections at
    // once, and the install is the same as from any host.
    void aCappedHostGivesTheArchiveInPieces()
    {
        const QString cappedArchives = work.filePath("capped archives");
        std::map<QString, QByteArray> files = gameFiles;
        QByteArray big(40 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
        files["models/big.img"] = big;
        QVERIFY(archives::make(cappedArchives + "/game.7z", files, work.path(), true));
        ShareServerProcess capped;
        QVERIFY(capped.start(QFINDTESTDATA("../scripts/share_server.py"), cappedArchives, tls.certificateFile,
                             work.filePath("key.pem"), {"--rate", QString::number(8 << 20)}));
        const QString base = work.filePath("capped host");
        QVERIFY(openScreen("game", base, [&](InstallerServices &s) { s.install.sharePageUrl = capped.sharePage("game"); }));
        QStringList statuses;
        auto watch = connect(screen.state, &DownloaderWidgetState::redrawn, this, [&] {
            if (screen.state->isDownloading() && (statuses.isEmpty() || statuses.last() != screen.state->status())) {
                statuses << screen.state->status();
                if (statuses.size() == 20)
                    screen.screenshot("15-capped-host-in-pieces");
            }
        });
        QVERIFY(runInstall());
        disconnect(watch);
        QVERIFY(screen.shows("successCard"));
        for (const auto &[name, bytes] : files)
            QVERIFY2(archives::readFile(base + "/SAMP Zelvar/" + name) == bytes, qPrintable(name));
        capped.stop();
        const QString served = QString::fromUtf8(capped.process.readAllStandardOutput());
        QVERIFY2(served.contains("at once 2") && served.contains("range game "), qPrintable(served));
        // The figures count every piece: near the end they say nearly the whole archive (the
        // first connection's own bytes are a part of it).
        const qint64 size = QFileInfo(cappedArchives + "/game.7z").size();
        double most = 0;
        for (const QString &status : statuses)
            if (status.contains(" MB descărcat"))
                most = std::max(most, status.section(' ', 0, 0).toDouble());
        QVERIFY2(most >= 0.75 * size / (1024.0 * 1024.0), qPrintable(statuses.join(" | ").right(400)));
        QVERIFY(!QDir(downloadsFolder(base)).exists());
    }

    void closingDuringTheExtractionEndsSevenZip()
    {
        const QString slow = work.filePath("slow-7z.sh");
        QVERIFY(archives::writeFile(slow, "#!/bin/sh\n[ \"$1\" = l ] && exit 0\nexec sleep 60\n"));
        QFile(slow).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(openScreen("game", work.filePath("closed during extraction"),
                           [&](InstallerServices &s) { s.install.extraction.programSource = slow; }));
        screen.pressOn(screen.item("downloadButton"));
        qint64 pid = 0;
        QVERIFY(QTest::qWaitFor([&] {
            pid = screen.state->run() ? screen.state->run()->sevenZipProcessId() : 0;
            return pid > 0 && archives::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("sleep");
        }, 30000));
        QVERIFY(screen.state->isExtracting());
        screen.close();
        QVERIFY(QTest::qWaitFor([&] { return processIsGone(pid); }, 5000));
        QVERIFY(!isOpenHere(archivePath(work.filePath("closed during extraction"))));
    }

    // A press is turned away before any run when the base folder's lock cannot be taken: by a
    // live installer (no fault), or because the folder or the lock file cannot be used (an error
    // naming them). Nothing changes, and once the obstacle is gone the next press installs.
    void pressesTurnedAwayByTheLock_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("banner"); // with <base> for the base folder
        QTest::newRow("another installer") << "installer" << texts::AnotherInstallUnderWay + "<base>";
        QTest::newRow("base inside a file") << "file" << "Error: Cannot use the folder <base>: Not a directory";
        QTest::newRow("lock path is a folder")
            << "folder" << "Error: Cannot use the lock file <lock>: a folder has that name";
        QTest::newRow("lock path is a link")
            << "link" << "Error: Cannot use the lock file <lock>: it is not a plain file";
        QTest::newRow("lock file names no installer")
            << "garbage" << "Error: Cannot use the lock file <lock>: it cannot be read";
        QTest::newRow("lock of another computer")
            << "other host" << texts::AnotherInstallUnderWay + "<base> (pe calculatorul another-pc)" + texts::clearOthersLock("<lock>");
        QTest::newRow("a huge lock file, not the installer's")
            << "huge" << "Error: Cannot use the lock file <lock>: " + texts::notALockFile(qint64(1) << 30);
        QTest::newRow("no room for the lock") << "full disk" << "Error: Cannot use the lock file <lock>: No space left on device";
    }
    void pressesTurnedAwayByTheLock()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, banner);
        QString base = work.filePath("lock " + obstacle);
        const QString lock = downloadsFolder(base) + '/' + file_names::Lock;
        QProcess holder;
        std::function<void()> clear;
        if (obstacle == "installer") {
            holder.start(QCoreApplication::applicationFilePath(), {"--hold-lock", base});
            QVERIFY(holder.waitForReadyRead(10000));
            QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
            clear = [&] {
                holder.closeWriteChannel();
                QVERIFY(holder.waitForFinished(10000));
            };
        } else if (obstacle == "file") {
            QVERIFY(archives::writeFile(base, "a file, not a folder"));
            base += "/inside";
            clear = [&] { QFile::remove(work.filePath("lock file")); };
        } else if (obstacle == "folder") {
            QVERIFY(archives::writeFile(lock + "/inside.txt", "x"));
            clear = [&] { QDir(lock).removeRecursively(); };
        } else if (obstacle == "link") {
            QVERIFY(archives::writeFile(work.filePath("outside.txt"), "not the installer's"));
            QVERIFY(QDir().mkpath(downloadsFolder(base)));
            QVERIFY(QFile::link(work.filePath("outside.txt"), lock));
            clear = [&] { QFile::remove(lock); };
        } else if (obstacle == "other host") {
            QVERIFY(archives::writeFile(lock, "12345\nzelvar-installer\nanother-pc\n"));
            clear = [&] { QFile::remove(lock); };
        } else if (obstacle == "huge") {
            // A gigabyte without a line end (sparse: no room taken): refused without being read.
            QVERIFY(archives::writeFile(lock, ""));
            QVERIFY(QFile(lock).resize(qint64(1) << 30));
            clear = [&] { QFile::remove(lock); };
        } else if (obstacle == "full disk") {
            QVERIFY(QDir().mkpath(downloadsFolder(base)));
            if (!mountSmall(downloadsFolder(base), "64k"))
                QSKIP("a small file system cannot be mounted here (not root)");
            QFile filler(downloadsFolder(base) + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(4096, 'f')) > 0 && filler.flush()) {
            }
            filler.close();
            clear = [&] { QProcess::execute("umount", {downloadsFolder(base)}); };
        } else {
            // Held by no process a lock file names: an unreadable lock (garbage in it; on
            // Windows, say, one that another program keeps open), fresh.
            QVERIFY(archives::writeFile(lock, "garbage"));
            QVERIFY(QFile(lock).setPermissions(QFileDevice::Permissions()));
            clear = [&] { QFile::remove(lock); };
        }
        QVERIFY(openScreen("game", base));
        const QString status = screen.state->status();
        screen.pressOn(screen.item("downloadButton"));
        QVERIFY(screen.settle());
        QCOMPARE(banners.size(), 1);
        QCOMPARE(banners[0].message, QString(banner).replace("<lock>", lock).replace("<base>", base));
        QCOMPARE(banners[0].color, 0xFFB91C1Cu);
        QCOMPARE(screen.state->status(), status);
        QVERIFY(screen.shows("setupCard"));
        QVERIFY(!screen.state->fields().runUnderway);
        if (obstacle == "link")
            QCOMPARE(archives::readFile(work.filePath("outside.txt")), "not the installer's");
        clear();
        if (obstacle == "installer" || obstacle == "folder" || obstacle == "huge" || obstacle == "full disk") {
            QVERIFY(runInstall());
            QVERIFY(screen.shows("successCard"));
        }
    }

    // A lock file with nothing readable in it, left long ago (a power loss mid-write): no
    // installer holds it; the press clears it and installs.
    void anOldUnreadableLockIsCleared()
    {
        const QString base = work.filePath("old lock");
        const QString lock = downloadsFolder(base) + '/' + file_names::Lock;
        QVERIFY(archives::writeFile(lock, ""));
        QFile file(lock);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(openScreen("game", base));
        QVERIFY(runInstall());
        QVERIFY(screen.shows("successCard"));
    }

    // Problems with the destination show before the first byte is asked for.
    void destinationProblemsEndTheRunBeforeTheDownload_data()
    {
        QTest::addColumn<QString>("obstacle"); // what stands where a folder must go
        QTest::addColumn<QString>("folder");   // the folder named in the message, under the base
        QTest::addColumn<QString>("reason");
        QTest::newRow("a file named like the install folder") << "SAMP Zelvar" << "SAMP Zelvar"
                                                              << "a file has that name";
        QTest::newRow("a file named like the downloads folder") << "downloads" << "downloads"
                                                                << "a file has that name";
    }
    void destinationProblemsEndTheRunBeforeTheDownload()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        const QString base = work.filePath("blocked by " + obstacle);
        QVERIFY(archives::writeFile(base + "/" + obstacle, "in the way"));
        QVERIFY(openScreen("game", base));
        // The downloads folder holds the lock: a press is turned away at once.
        QVERIFY(obstacle == "downloads" ? pressTurnedAway() : runInstall());
        expectBackOnSetup(base, "Error: Cannot use the folder " + base + "/" + folder + ": " + reason);
        QVERIFY(!QFile::exists(archivePath(base))); // nothing was downloaded
    }

    void anArchiveWithoutTheGameIsNoInstall()
    {
        const QString base = work.filePath("no game");
        QVERIFY(openScreen("nogame", base));
        QVERIFY(runInstall());
        expectBackOnSetup(base, "Error: Exception: The archive did not contain " + base + "/SAMP Zelvar/gta_sa.exe");
        QVERIFY(registeredGamePath() != base + "/SAMP Zelvar/gta_sa.exe");
    }

    // An antivirus takes a mod file as 7-Zip writes it: the install completes and is registered,
    // and a warning names the file, what probably took it and what to do; the details list it.
    // The client taken the same way is no install.
    void filesAnAntivirusTakesAway()
    {
        const QString base = work.filePath("antivirus");
        const QString install = base + "/SAMP Zelvar";
        QVERIFY(QDir().mkpath(install));
        // The run's details as a player copies them, for this test only.
        const QtMessageHandler testOutput = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(testOutput);
        run_details::install();
        const auto restore = qScopeGuard([&] { qInstallMessageHandler(testOutput); });
        // The files are looked at again once the stand-in antivirus has taken its file.
        const auto lateAntivirus = [](const Quarantine &antivirus) {
            return [&antivirus](InstallerServices &services) { services.install.extraction.recheckWhen = antivirus.recheckOnceTaken(1); };
        };
        {
            Quarantine antivirus(install, {{"d3d9.dll", Quarantine::Action::Remove}});
            QVERIFY(antivirus.watching());
            QVERIFY(openScreen("modded", base, lateAntivirus(antivirus)));
            QVERIFY(runInstall());
            QCOMPARE(antivirus.taken(), QStringList{"d3d9.dll"});
        }
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(registeredGamePath(), install + "/gta_sa.exe");
        QVERIFY(!QFile::exists(archivePath(base)));
        QCOMPARE(banners.last().message, texts::filesTakenAway({"d3d9.dll"}, install));
        QCOMPARE(banners.last().color, 0xFFB91C1Cu);
        QVERIFY2(banners.last().message.startsWith("Atenție: un antivirus a luat probabil un fișier din joc: d3d9.dll.\n"),
                 qPrintable(banners.last().message));
        // At the smallest window, what happened and what to do are both on screen.
        const QStringList shown = screen.text("bannerPlainText").split('\n');
        QCOMPARE(shown.first(), banners.last().message.section('\n', 0, 0));
        QCOMPARE(shown.last(), banners.last().message.section('\n', -1));
        QVERIFY(run_details::text().contains("not on disk after the extraction: d3d9.dll (gone)"));
        // Fitted below the success card's buttons.
        QQuickItem *closeButton = screen.item("closeButton");
        QVERIFY(screen.item("bannerBox")->mapToScene(QPointF(0, 0)).y()
                >= closeButton->mapToScene(QPointF(0, closeButton->height())).y());
        screen.screenshot("13-files-taken-away");
        screen.close();

        QDir(install).removeRecursively();
        QVERIFY(QDir().mkpath(install));
        Quarantine antivirus(install, {{"samp.exe", Quarantine::Action::Remove}});
        QVERIFY(openScreen("modded", base, lateAntivirus(antivirus)));
        QVERIFY(runInstall());
        expectBackOnSetup(base, "Error: Exception: The archive did not contain " + install + "/samp.exe");
    }

};

int main(int argc, char **argv)
{
    // Another installer, as a process of its own: holds a base folder's lock until its input closes.
    if (argc > 2 && QByteArray(argv[1]) == "--hold-lock") {
        QCoreApplication app(argc, argv);
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        QDir().mkpath(QString::fromLocal8Bit(argv[2]) + "/downloads");
        QLockFile lock(QDir(QString::fromLocal8Bit(argv[2])).filePath(file_names::DownloadsFolder + '/' + file_names::Lock));
        if (!lock.tryLock(0))
            return 1;
        std::printf("locked\n");
        std::fflush(stdout);
        char line[8];
        while (std::fgets(line, sizeof line, stdin)) {
        }
        return 0;
    }
    QApplication app(argc, argv);
    InstallRunTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_install_run.moc"
