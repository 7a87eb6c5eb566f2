// Extraction with the real 7-Zip on real archives made here.
#include "pipeline/extraction/archive_extraction.h"
#include "pipeline/common/texts.h"
#include "support/archives.h"
#include "support/processes.h"
#include "support/quarantine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <limits>

namespace {

struct Outcome {
    bool done = false;
    std::optional<Failure> failure;
    QStringList statuses;
    QList<extracted_files::MissingFile> missing;
};

// One extraction step from start to end.
Outcome extract(const QString &archive, const QString &install, ExtractionSettings settings = {})
{
    Outcome outcome;
    ArchiveExtraction step(settings);
    QObject::connect(&step, &ArchiveExtraction::progress, [&](const ExtractionReport &r) { outcome.statuses << r.status; });
    QObject::connect(&step, &ArchiveExtraction::finished, [&](std::optional<Failure> f) {
        outcome.done = true;
        outcome.failure = f;
        outcome.missing = step.missingFiles();
    });
    step.start(archive, install);
    if (!QTest::qWaitFor([&] { return outcome.done; }, 60000))
        outcome.failure = Failure::plain(Failure::Kind::SevenZip, "<the extraction did not end>");
    return outcome;
}

} // namespace

class ExtractionTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;
    QString goodArchive;
    std::map<QString, QByteArray> goodFiles;

    static QString standIn(const QString &path, const QByteArray &script)
    {
        archives::writeFile(path, "#!/bin/sh\n" + script);
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    static ExtractionSettings withProgram(const QString &program)
    {
        ExtractionSettings settings;
        settings.programSource = program;
        return settings;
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
        const auto before = tempFoldersWithSevenZip();

        const Outcome outcome = extract(goodArchive, install);
        QVERIFY(outcome.done);
        QVERIFY2(!outcome.failure, qPrintable(outcome.failure ? outcome.failure->text() : ""));
        QCOMPARE(outcome.missing.size(), 0); // every listed file found, folders aside
        for (const auto &[name, bytes] : goodFiles)
            QCOMPARE(archives::readFile(install + '/' + name), bytes);
        QCOMPARE(archives::readFile(install + "/keep.txt"), QByteArray("the user's own"));
        QVERIFY(QFile::exists(goodArchive)); // the run deletes it, not the extraction
        QVERIFY(!outcome.statuses.isEmpty());
        for (const QString &status : outcome.statuses) {
            QVERIFY2(status.startsWith(texts::ExtractingLead), qPrintable(status));
            for (QChar c : status)
                QVERIFY2(c.unicode() >= 0x20, qPrintable(status)); // no control characters on screen
        }
        // Names with diacritics come through 7-Zip's UTF-8 output unharmed.
        QVERIFY(std::none_of(outcome.statuses.begin(), outcome.statuses.end(),
                             [](const QString &s) { return s.contains(QChar(0xFFFD)); }));

        // A second extraction leaves a second copy of 7-Zip in a folder of its own.
        const Outcome again = extract(goodArchive, install);
        QVERIFY(again.done && !again.failure);
        const auto after = tempFoldersWithSevenZip();
        QCOMPARE((after - before).size(), 2);
    }

    // The listing's sizes as 7-Zip prints them, and as a damaged or hostile output could: only
    // plain numbers count, and the total never wraps round below zero.
    void listingSizes_data()
    {
        QTest::addColumn<QStringList>("sizes");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("largest");
        const qint64 most = std::numeric_limits<qint64>::max();
        QTest::newRow("two files") << QStringList{"200000", "3000000"} << qint64(3200000) << qint64(3000000);
        QTest::newRow("a negative size") << QStringList{"5", "-1"} << qint64(5) << qint64(5);
        QTest::newRow("signs and words") << QStringList{"+7", "x", "", "12"} << qint64(12) << qint64(12);
        QTest::newRow("past 64 bits") << QStringList{"99999999999999999999", "3"} << qint64(3) << qint64(3);
        QTest::newRow("a total past 64 bits") << QStringList{QString::number(most), "2"} << most << most;
    }
    void listingSizes()
    {
        QFETCH(QStringList, sizes);
        QFETCH(qint64, total);
        QFETCH(qint64, largest);
        QString listing = "Path = modpack.7z\nType = 7z\n\n----------\n";
        for (const QString &size : sizes)
            listing += "Path = f\nSize = " + size + "\nEncrypted = -\n\n";
        const auto read = ArchiveExtraction::readListing(listing);
        QCOMPARE(read.unpackedBytes, total);
        QCOMPARE(read.largestFile, largest);
        QVERIFY(!read.encrypted);
    }

    // Broken archives fail in 7-Zip's words, and are known as broken (downloading them again can
    // mend them); a password or a failure of 7-Zip itself is no broken archive.
    void brokenArchivesFailWithSevenZipsOwnWords_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("broken");
        QTest::newRow("corrupt") << "corrupt" << "CRC Failed" << true;
        QTest::newRow("truncated") << "truncated" << "Unexpected end of archive" << true;
        QTest::newRow("not an archive") << "text" << "Is not archive" << true;
        QTest::newRow("empty") << "empty" << "Cannot open the file as archive" << true;
        QTest::newRow("encrypted entries") << "password" << texts::PasswordProtected << false;
        QTest::newRow("encrypted names") << "password-names" << texts::PasswordProtected << false;
        QTest::newRow("disk full") << "disk full" << "No space left on device" << false;
    }
    void brokenArchivesFailWithSevenZipsOwnWords()
    {
        QFETCH(QString, damage);
        QFETCH(QString, says);
        QFETCH(bool, broken);
        ExtractionSettings settings;
        const QString archive = work.filePath(damage + ".7z");
        if (damage == "text") {
            QVERIFY(archives::writeFile(archive, "this is not an archive at all"));
        } else if (damage == "empty") {
            QVERIFY(archives::writeFile(archive, ""));
        } else if (damage == "disk full") {
            settings = withProgram(standIn(work.filePath("full-disk.sh"),
                                           "[ \"$1\" = l ] && exit 0\necho 'ERROR: No space left on device : a.bin' >&2\nexit 2\n"));
        } else if (damage.startsWith("password")) {
            QVERIFY(archives::make(archive, {{"gta_sa.exe", "g"}}, work.path(), false,
                                   damage == "password" ? QStringList{"-psecret"} : QStringList{"-psecret", "-mhe=on"}));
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
        const Outcome outcome = extract(archive, work.filePath("broken-" + damage + "/SAMP Zelvar"), settings);
        QVERIFY(outcome.done && outcome.failure);
        QCOMPARE(outcome.failure->kind == Failure::Kind::ArchiveBroken, broken);
        const QString prefix = damage.startsWith("password") ? "Exception: " : "Exception: 7-Zip extraction failed: ";
        QVERIFY2(outcome.failure->text().startsWith(prefix), qPrintable(outcome.failure->text()));
        QVERIFY2(outcome.failure->text().contains(says), qPrintable(outcome.failure->text()));
        if (damage.startsWith("password")) // found by the listing, before anything is written
            QVERIFY(QDir(work.filePath("broken-" + damage + "/SAMP Zelvar")).isEmpty());
    }

    void argumentsReachSevenZipUnchanged()
    {
        const QString record = work.filePath("args.txt");
        const QString program = standIn(work.filePath("record-args.sh"),
                                        "printf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\npwd >> '" + record.toUtf8()
                                            + "'\nread answer && echo got-input >> '" + record.toUtf8() + "'\nexit 0\n");
        const QString install = work.filePath("a b & c % d ^ e ăș/SAMP Zelvar");
        const Outcome outcome = extract("/x/modpack Zelvar.7z", install, withProgram(program));
        QVERIFY(outcome.done);
        QVERIFY(!outcome.failure);
        // The listing comes first, the extraction second; the record keeps both, in order.
        const QStringList lines = QString::fromUtf8(archives::readFile(record)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines, (QStringList{"l", "-slt", "-p", "-sccUTF-8", "/x/modpack Zelvar.7z", QDir::currentPath(),
                                     "x", "/x/modpack Zelvar.7z", "-o" + install, "-y", "-bsp1", "-sccUTF-8",
                                     QDir::currentPath()}));
        QVERIFY(QDir(install).exists());
    }

    void nonZeroExitWithNothingOnStandardError()
    {
        const QString program = standIn(work.filePath("fail-quietly.sh"),
                                        "[ \"$1\" = l ] && exit 0\necho ' 5% - a.txt'\nexit 7\n");
        const Outcome outcome = extract(goodArchive, work.filePath("quiet/SAMP Zelvar"), withProgram(program));
        QVERIFY(outcome.done && outcome.failure);
        QCOMPARE(outcome.failure->text(), "Exception: 7-Zip extraction failed: ");
        QCOMPARE(outcome.statuses, QStringList{"Extracting: 5%"});
    }

    // However much 7-Zip says, the installer keeps its first and last lines only: memory stays
    // flat, and the failure says how much was left out between them.
    void endlessErrorsAreKeptInBoundedMemory()
    {
        const QString program = standIn(work.filePath("endless-errors.sh"),
                                        "[ \"$1\" = l ] && exit 0\n"
                                        "yes 'ERROR: Data Error : models/gta3.img' | head -c 50000000 >&2\n"
                                        "echo 'ERROR: the last one' >&2\nexit 2\n");
        const Outcome outcome = extract(goodArchive, work.filePath("endless/SAMP Zelvar"), withProgram(program));
        QVERIFY(outcome.done && outcome.failure);
        const QString text = outcome.failure->text();
        QVERIFY2(text.size() < 20000, qPrintable(QString::number(text.size())));
        QVERIFY(text.startsWith("Exception: 7-Zip extraction failed: ERROR: Data Error : models/gta3.img\n"));
        QVERIFY(text.contains(" bytes left out) …\n") && text.endsWith("ERROR: the last one\n"));
        QCOMPARE(outcome.failure->kind, Failure::Kind::ArchiveBroken);

        OutputEnds ends(8);
        for (const char *chunk : {"0123", "456789", "abcdefghij", "XYZ"})
            ends.add(chunk);
        QCOMPARE(ends.bytes(), "01234567\n… (7 bytes left out) …\nfghijXYZ");
        QCOMPARE(ends.total(), 23);
    }

    void successIgnoresStandardErrorAndBadBytes()
    {
        const QString program = standIn(work.filePath("noisy.sh"),
                                        "printf ' 50%% - \\377bad\\n' \necho warning >&2\nexit 0\n");
        const Outcome outcome = extract(goodArchive, work.filePath("noisy/SAMP Zelvar"), withProgram(program));
        QVERIFY(outcome.done);
        QVERIFY(!outcome.failure);
    }

    // Checked before anything is written: the unpacked size against the volume's free space,
    // and a temporary folder that exists.
    void destinationProblemsFailBeforeTheExtraction()
    {
        ExtractionSettings tight;
        tight.freeSpace = [](const QString &) { return qint64(1024 * 1024); };
        const QString install = work.filePath("tight/SAMP Zelvar");
        Outcome outcome = extract(goodArchive, install, tight);
        QVERIFY(outcome.done && outcome.failure);
        QCOMPARE(outcome.failure->text(), "Not enough free space in " + install + ": 3.5 MB needed, 1.0 MB free");
        QVERIFY(QDir(install).isEmpty());

        ExtractionSettings noTemp;
        noTemp.tempRoot = work.filePath("no such temp");
        outcome = extract(goodArchive, work.filePath("notemp/SAMP Zelvar"), noTemp);
        QVERIFY(outcome.done && outcome.failure);
        QCOMPARE(outcome.failure->text(), texts::NoTempFolder + '"' + work.filePath("no such temp") + "\" (TMPDIR=\""
                                            + work.path() + "\")");

        // A TMPDIR naming no folder: the message says what it found.
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", "/no/such/folder");
        auto program = ArchiveExtraction::getExecutable(":/assets/7za.exe");
        QVERIFY(std::holds_alternative<Failure>(program));
        QCOMPARE(std::get<Failure>(program).text(), texts::NoTempFolder + "\"\" (TMPDIR=\"/no/such/folder\")");
        // An empty TMPDIR means the default temporary folder, never the root of the file system.
        qputenv("TMPDIR", "");
        program = ArchiveExtraction::getExecutable(":/assets/7za.exe");
        qputenv("TMPDIR", saved);
        QVERIFY(std::holds_alternative<QString>(program));
        const QString path = std::get<QString>(program);
        QVERIFY2(QFileInfo(path).dir().absolutePath().count('/') > 1, qPrintable(path));
    }

    // A file of 4 GB or more in the archive does not fit a FAT32 drive: said from the listing,
    // before anything is written (7-Zip stands in with a listing of such a file).
    void aFileTooLargeForFat32()
    {
        const QString program = standIn(work.filePath("large-listing.sh"),
                                        "[ \"$1\" = l ] && printf 'Type = 7z\n\n----------\nPath = models/gta3.img\n"
                                        "Size = 4294967296\n\nPath = gta_sa.exe\nSize = 100\n' && exit 0\n"
                                        "echo extracted > \"$(dirname \"$0\")/extracted\"\nexit 0\n");
        for (const auto &[fileSystem, fits] : std::vector<std::pair<QString, bool>>{{"FAT32", false}, {"exFAT", true}}) {
            ExtractionSettings settings = withProgram(program);
            settings.fileSystem = [fileSystem = fileSystem](const QString &) { return fileSystem; };
            settings.freeSpace = [](const QString &) { return qint64(-1); };
            const QString install = work.filePath("fat/" + fileSystem + "/SAMP Zelvar");
            const Outcome outcome = extract(goodArchive, install, settings);
            QVERIFY(outcome.done);
            QCOMPARE(outcome.failure.value_or(Failure{}).text(),
                     fits ? QString() : texts::tooLargeForFat(install, "FAT32", texts::AFileInTheArchive, "4.00 GB"));
        }
    }

    // The shipped 7-Zip missing or empty: said so, before anything is written.
    void aMissingSevenZip()
    {
        const QString empty = work.filePath("empty-7za.exe");
        QVERIFY(archives::writeFile(empty, ""));
        for (const QString &source : {work.filePath("no-7za.exe"), empty}) {
            const QString install = work.filePath("no7zip/SAMP Zelvar");
            const Outcome outcome = extract(goodArchive, install, withProgram(source));
            QVERIFY(outcome.done);
            QCOMPARE(outcome.failure.value_or(Failure{}).text(), "Exception: 7-Zip executable not found in assets folder");
            QVERIFY(!QDir(install).exists());
        }
    }

    void cancelEndsSevenZipWithoutWaiting()
    {
        const QString program = standIn(work.filePath("slow.sh"), "[ \"$1\" = l ] && exit 0\nexec sleep 30\n");
        ArchiveExtraction step(withProgram(program));
        QSignalSpy finished(&step, &ArchiveExtraction::finished);
        step.start(goodArchive, work.filePath("cancelled/SAMP Zelvar"));
        // Past the listing: the long-running extraction is the one to end.
        QVERIFY(QTest::qWaitFor([&] {
            return step.processId() > 0
                   && archives::readFile(QStringLiteral("/proc/%1/cmdline").arg(step.processId())).contains("sleep");
        }, 10000));
        const qint64 pid = step.processId();
        QElapsedTimer timer;
        timer.start();
        step.cancel();
        QVERIFY(timer.elapsed() < 1000); // the UI thread does not wait for the process (its sleep 30)
        QVERIFY(QTest::qWaitFor([&] { return processIsGone(pid); }, 5000));
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 0);
    }

    // A 7-Zip that goes quiet for too long is ended, and says so.
    // An antivirus takes one file as it is written and cuts another short: 7-Zip still ends well,
    // and the step names both, with what is left of each; every other file is found.
    void filesTakenAwayDuringTheExtraction()
    {
        std::map<QString, QByteArray> files = goodFiles;
        files["d3d9.dll"] = QByteArray(70000, 'd');
        files["CLEO.asi"] = QByteArray(50000, 'c');
        const QString archive = work.filePath("mods.7z");
        QVERIFY(archives::make(archive, files, work.path()));
        const QString install = work.filePath("quarantined/SAMP Zelvar");
        QVERIFY(QDir().mkpath(install));
        Quarantine antivirus(install, {{"d3d9.dll", Quarantine::Action::Remove}, {"CLEO.asi", Quarantine::Action::CutToHalf}});
        QVERIFY(antivirus.watching());
        ExtractionSettings settings;
        settings.recheckWhen = antivirus.recheckOnceTaken(2);
        const Outcome outcome = extract(archive, install, settings);
        QVERIFY(outcome.done);
        QVERIFY2(!outcome.failure, qPrintable(outcome.failure ? outcome.failure->text() : ""));
        QCOMPARE(antivirus.taken().size(), 2);
        QCOMPARE(outcome.missing.size(), 2);
        std::map<QString, std::pair<qint64, qint64>> found;
        for (const auto &file : outcome.missing)
            found[file.path] = {file.listedSize, file.foundSize};
        QCOMPARE(found["d3d9.dll"], std::make_pair(qint64(70000), qint64(-1)));
        QCOMPARE(found["CLEO.asi"], std::make_pair(qint64(50000), qint64(25000)));
    }

    // The listing as 7-Zip writes it on Windows and for other archive kinds: folders (by their
    // attribute or their own line), deletions and paths that leave the folder are no files to find.
    void listedFilesFromEveryKindOfEntry()
    {
        const QString listing = "Path = C:\\dl\\modpack Zelvar.7z\r\nType = 7z\r\n\r\n----------\r\n"
                                "Path = modloader\r\nSize = 0\r\nAttributes = D\r\n\r\n"
                                "Path = modloader\\Zelvar\\a = b.asi\r\nSize = 12\r\nAttributes = A\r\n\r\n"
                                "Path = zipped folder/\r\nFolder = +\r\nSize = 0\r\n\r\n"
                                "Path = gone.txt\r\nSize = 5\r\nAnti = +\r\n\r\n"
                                "Path = ..\\outside.dll\r\nSize = 9\r\n\r\n"
                                "Path = /etc/absolute\r\nSize = 9\r\n\r\n"
                                "Path = link\r\nSize = 7\r\nAttributes = A lrwxrwxrwx\r\n\r\n"
                                "Path = twice.txt\r\nSize = 1\r\n\r\nPath = twice.txt\r\nSize = 4\r\n";
        const auto files = extracted_files::read(listing, paths::Style::Windows);
        QStringList described;
        for (const auto &file : files)
            described << QString("%1 %2%3").arg(file.path).arg(file.size).arg(file.link ? " link" : "");
        QCOMPARE(described, (QStringList{"modloader/Zelvar/a = b.asi 12", "link 7 link", "twice.txt 4"}));
    }

    // The names 7-Zip writes on Windows for names Windows forbids, as the shipped 7za.exe writes
    // them (seen under Wine: tests/windows/sevenzip_names.sh, windows_pipeline_install); elsewhere
    // every name as it is.
    void writtenNames_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("windows");
        QTest::newRow("a device") << "CON" << "_CON";
        QTest::newRow("a device, lower case") << "aux" << "_aux";
        QTest::newRow("a device before a dot") << "NUL.txt" << "_NUL.txt";
        QTest::newRow("a numbered device") << "com1.log" << "_com1.log";
        QTest::newRow("... and its 0") << "com0" << "_com0";
        QTest::newRow("... before two dots") << "lpt9.x.y" << "_lpt9.x.y";
        QTest::newRow("no device: longer") << "CONIN$" << "CONIN$";
        QTest::newRow("no device: its space made '_'") << "nul " << "nul_";
        QTest::newRow("no device: its dot made '_'") << "con." << "con_";
        QTest::newRow("a colon") << "a:b.txt" << "a_b.txt";
        QTest::newRow("the other forbidden characters") << "q?*<>|\"x" << "q______x";
        QTest::newRow("control characters") << "new\nline\ttab" << "new_line_tab";
        QTest::newRow("a dot at the end") << "dot." << "dot_";
        QTest::newRow("dots and spaces at the end") << "trail. ." << "trail___";
        QTest::newRow("a space at the start stays") << " lead" << " lead";
        QTest::newRow("an ordinary name") << "gta3 img & co.img" << "gta3 img & co.img";
    }
    void writtenNames()
    {
        QFETCH(QString, listed);
        QFETCH(QString, windows);
        QCOMPARE(extracted_files::writtenName(listed, paths::Style::Windows), windows);
        QCOMPARE(extracted_files::writtenName(listed, paths::Style::Posix), listed);
    }

    // On Windows two entries whose names differ only in case are one file, the later one; 7-Zip's
    // backslashes are the separators; names too long for the system are found in the listing.
    void listingAsWindowsWritesIt()
    {
        const QString listing = "Path = x.7z\r\n\r\n----------\r\n"
                                "Path = modloader\\README.txt\r\nSize = 5\r\n\r\n"
                                "Path = modloader\\Readme.txt\r\nSize = 1000\r\n\r\n"
                                "Path = CON\r\nSize = 3\r\n";
        const auto files = extracted_files::read(listing, paths::Style::Windows);
        QStringList described;
        for (const auto &file : files)
            described << QString("%1 %2 (%3)").arg(file.path).arg(file.size).arg(file.listed);
        QCOMPARE(described, (QStringList{"modloader/Readme.txt 1000 ()", "_CON 3 (CON)"}));
        QCOMPARE(extracted_files::read(listing, paths::Style::Posix).size(), 3); // a backslash is a name's own there
        QVERIFY(!extracted_files::nameTooLong(files, paths::Style::Windows));
        const QString wide255 = QString(255, QChar(0x219)); // 255 characters, 510 bytes of UTF-8
        const QList<extracted_files::ListedFile> named{{"a/" + wide255, 1, false, {}}};
        QVERIFY(!extracted_files::nameTooLong(named, paths::Style::Windows));
        QCOMPARE(extracted_files::nameTooLong(named, paths::Style::Posix).value_or("<none>"), "a/" + wide255);
        const QList<extracted_files::ListedFile> longer{{"b/" + QString(256, 'x'), 1, false, {}}};
        QCOMPARE(extracted_files::nameTooLong(longer, paths::Style::Windows).value_or("<none>"), "b/" + QString(256, 'x'));
    }

    // The real 7-Zip here: a name with a line break (listed with '_') and one with a backslash are
    // found where 7-Zip wrote them, with no warning; a listed name too long for the system fails
    // before anything is written, named.
    void namesAsThisSystemHoldsThem()
    {
        std::map<QString, QByteArray> files = goodFiles;
        files["new\nline.txt"] = "a line break";
        files["back\\slash.txt"] = "a backslash";
        const QString archive = work.filePath("odd-names.7z");
        QVERIFY(archives::make(archive, files, work.path()));
        const Outcome outcome = extract(archive, work.filePath("odd names/SAMP Zelvar"));
        QVERIFY2(!outcome.failure, qPrintable(outcome.failure.value_or(Failure{}).text()));
        QCOMPARE(archives::readFile(work.filePath("odd names/SAMP Zelvar/new\nline.txt")), QByteArray("a line break"));
        QVERIFY2(outcome.missing.isEmpty(), qPrintable(outcome.missing.value(0).path));

        const QString name = QString(260, 'n');
        ExtractionSettings settings = withProgram(standIn(
            work.filePath("long-name.sh"), "[ \"$1\" = l ] && printf 'Path = a.7z\\n\\n----------\\nPath = dir/" + name.toUtf8()
                                               + "\\nSize = 1\\n' && exit 0\ntouch \"$ZELVAR_TEST_EXTRACTED\"\n"));
        const QString marker = work.filePath("long-name-extracted");
        qputenv("ZELVAR_TEST_EXTRACTED", QFile::encodeName(marker));
        const Outcome refused = extract(goodArchive, work.filePath("long name/SAMP Zelvar"), settings);
        qunsetenv("ZELVAR_TEST_EXTRACTED");
        QCOMPARE(refused.failure.value_or(Failure{}).text(), "Exception: " + texts::SevenZipFailed + texts::nameTooLong("dir/" + name));
        QVERIFY(!QFile::exists(marker)); // no extraction was started
    }

    void aSilentSevenZipIsEnded()
    {
        ExtractionSettings settings = withProgram(
            standIn(work.filePath("quiet.sh"), "[ \"$1\" = l ] && exit 0\necho ' 1% - a.dat'\nexec sleep 30\n"));
        // Counted from each run's start: the listing run (a shell that ends at once) fits in it.
        settings.silenceLimitMs = 1500;
        const Outcome outcome = extract(goodArchive, work.filePath("silent/SAMP Zelvar"), settings);
        QVERIFY(outcome.done);
        QCOMPARE(outcome.failure.value_or(Failure{}).text(), "Exception: 7-Zip stopped responding: no progress for 1.5 s");
        QCOMPARE(outcome.statuses, QStringList{"Extracting: 1%"});
    }
};

QTEST_GUILESS_MAIN(ExtractionTest)
#include "test_extraction.moc"
