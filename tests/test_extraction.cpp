// Extraction with the real 7-Zip on real archives made here.
#include "installer/downloader_widget_state.h"
#include "pipeline/archive_extraction.h"
#include "support/archives.h"
#include "support/scripted_services.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Fields = DownloaderWidgetState::Fields;

class ExtractionTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;
    QString goodArchive;
    std::map<QString, QByteArray> goodFiles;

    struct Outcome {
        bool done = false;
        std::optional<Failure> failure;
        QStringList statuses;
        QList<double> fractions;
    };

    // The extraction as the install run starts it, through the state.
    Outcome extractThroughState(DownloaderWidgetState &state, const QString &archive)
    {
        Outcome outcome;
        auto watch = connect(&state, &DownloaderWidgetState::redrawn, this, [&] {
            outcome.statuses << state.status();
            outcome.fractions << state.progress();
        });
        state._extractRarFile(archive, [&](std::optional<Failure> failure) {
            outcome.done = true;
            outcome.failure = failure;
        });
        QTest::qWaitFor([&] { return outcome.done; }, 60000);
        QCoreApplication::processEvents();
        disconnect(watch);
        return outcome;
    }

    DownloaderWidgetState *stateFor(const QString &base)
    {
        InstallerServices services;
        services.folderPicker = std::make_shared<ScriptedFolderPicker>();
        auto *state = new DownloaderWidgetState(services, this);
        state->setState([&](Fields &f) { f.selectedDirectory = base; });
        return state;
    }

    static QString standIn(const QString &path, const QByteArray &script)
    {
        archives::writeFile(path, "#!/bin/sh\n" + script);
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    static QSet<QString> tempFoldersWithSevenZip()
    {
        QSet<QString> found;
        for (const QFileInfo &dir : QDir(QDir::tempPath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFile::exists(dir.filePath() + "/7za.exe"))
                found << dir.filePath();
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        qputenv("TMPDIR", QFile::encodeName(work.path())); // the 7-Zip copies stay in here
        goodFiles = {
            {"gta_sa.exe", QByteArray(200000, 'g')},
            {"samp.exe", "client"},
            {"models/gta3 img & co.img", QByteArray(3000000, 'm')},
            {"Jocuri ăîșț/100% ^caret^.txt", "diacritics"},
            {"audio/sfx/deep/nested/intro.dat", QByteArray(500000, 'a')},
        };
        goodArchive = work.filePath("modpack Zelvar.7z");
        QVERIFY(archives::make(goodArchive, goodFiles, work.path()));
    }

    void extractsEveryFileAndReportsProgress()
    {
        const QString base = work.filePath("base that does not exist yet/Jocuri & 100% ^x");
        const QString install = base + "/SAMP Zelvar";
        // An existing install folder with an older copy of a file: overwritten without a question.
        QVERIFY(archives::writeFile(install + "/samp.exe", "old client"));
        QVERIFY(archives::writeFile(install + "/keep.txt", "the user's own"));
        auto *state = stateFor(base);
        state->setState([](Fields &f) { f.isDownloading = false; });
        const auto before = tempFoldersWithSevenZip();

        const Outcome outcome = extractThroughState(*state, goodArchive);
        QVERIFY2(!outcome.failure, qPrintable(outcome.failure ? outcome.failure->text : ""));
        for (const auto &[name, bytes] : goodFiles)
            QCOMPARE(archives::readFile(install + '/' + name), bytes);
        QCOMPARE(archives::readFile(install + "/keep.txt"), QByteArray("the user's own"));
        QVERIFY(!state->isExtracting());
        QCOMPARE(state->progress(), 1.0);
        QCOMPARE(state->status(), "Extraction complete!");
        QVERIFY(QFile::exists(goodArchive)); // the run deletes it, not the extraction
        for (const QString &status : outcome.statuses.mid(0, outcome.statuses.size() - 1))
            QVERIFY2(status == "Preparing to extract files..." || status.startsWith("Extracting: "), qPrintable(status));
        for (const QString &status : outcome.statuses)
            for (QChar c : status)
                QVERIFY2(c.unicode() >= 0x20, qPrintable(status)); // no control characters on screen

        // A second extraction leaves a second copy of 7-Zip in a folder of its own.
        const Outcome again = extractThroughState(*state, goodArchive);
        QVERIFY(!again.failure);
        const auto after = tempFoldersWithSevenZip();
        QCOMPARE((after - before).size(), 2);
    }

    void brokenArchivesFailWithSevenZipsOwnWords_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("says");
        QTest::newRow("corrupt") << "corrupt" << "CRC Failed";
        QTest::newRow("truncated") << "truncated" << "Unexpected end of archive";
        QTest::newRow("not an archive") << "text" << "Is not archive";
    }
    void brokenArchivesFailWithSevenZipsOwnWords()
    {
        QFETCH(QString, damage);
        QFETCH(QString, says);
        const QString archive = work.filePath(damage + ".7z");
        if (damage == "text") {
            QVERIFY(archives::writeFile(archive, "this is not an archive at all"));
        } else {
            QVERIFY(archives::make(archive, {{"a.bin", QByteArray(100000, 'a')}, {"b.bin", QByteArray(100000, 'b')}},
                                   work.path(), true));
            QByteArray bytes = archives::readFile(archive);
            if (damage == "corrupt")
                bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x5A);
            else
                bytes.truncate(bytes.size() / 2);
            QVERIFY(archives::writeFile(archive, bytes));
        }
        auto *state = stateFor(work.filePath("broken-" + damage));
        const Outcome outcome = extractThroughState(*state, archive);
        QVERIFY(outcome.failure);
        const QString prefix = "Exception: Error extracting file: Exception: 7-Zip extraction failed: ";
        QVERIFY2(outcome.failure->text.startsWith(prefix), qPrintable(outcome.failure->text));
        QVERIFY2(outcome.failure->text.contains(says), qPrintable(outcome.failure->text));
        QVERIFY(!state->isExtracting());
        QCOMPARE(state->progress(), 0.0);
        QVERIFY(state->status() == "Preparing to extract files..." || state->status().startsWith("Extracting: "));
    }

    void argumentsReachSevenZipUnchanged()
    {
        const QString record = work.filePath("args.txt");
        const QString program = standIn(work.filePath("record-args.sh"),
                                        "printf '%s\\n' \"$@\" > '" + record.toUtf8() + "'\npwd >> '" + record.toUtf8()
                                            + "'\nread answer && echo got-input >> '" + record.toUtf8() + "'\nexit 0\n");
        const QString install = work.filePath("a b & c % d ^ e ăș/SAMP Zelvar");
        ArchiveExtraction extraction;
        extraction.setProgramSource(program);
        bool done = false;
        std::optional<Failure> failure;
        extraction.start("/x/modpack Zelvar.7z", install, [](const ExtractionReport &) {},
                         [&](std::optional<Failure> f) {
                             done = true;
                             failure = f;
                         });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QVERIFY(!failure);
        const QStringList lines = QString::fromUtf8(archives::readFile(record)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{"x", "/x/modpack Zelvar.7z", "-o" + install, "-y", "-bsp1", QDir::currentPath()}));
        QVERIFY(QDir(install).exists());
    }

    void nonZeroExitWithNothingOnStandardError()
    {
        const QString program = standIn(work.filePath("fail-quietly.sh"), "echo ' 5% - a.txt'\nexit 7\n");
        ArchiveExtraction extraction;
        extraction.setProgramSource(program);
        bool done = false;
        std::optional<Failure> failure;
        QStringList reports;
        extraction.start(goodArchive, work.filePath("quiet/SAMP Zelvar"),
                         [&](const ExtractionReport &r) { reports << r.status; },
                         [&](std::optional<Failure> f) {
                             done = true;
                             failure = f;
                         });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QVERIFY(failure);
        QCOMPARE(failure->text, "Exception: 7-Zip extraction failed: ");
        QCOMPARE(reports, QStringList{"Extracting: 5%"});
    }

    void successIgnoresStandardErrorAndBadBytes()
    {
        const QString program = standIn(work.filePath("noisy.sh"),
                                        "printf ' 50%% - \\377bad\\n' \necho warning >&2\nexit 0\n");
        ArchiveExtraction extraction;
        extraction.setProgramSource(program);
        bool done = false;
        std::optional<Failure> failure;
        extraction.start(goodArchive, work.filePath("noisy/SAMP Zelvar"), [](const ExtractionReport &) {},
                         [&](std::optional<Failure> f) {
                             done = true;
                             failure = f;
                         });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QVERIFY(!failure);
    }
};

QTEST_GUILESS_MAIN(ExtractionTest)
#include "test_extraction.moc"
