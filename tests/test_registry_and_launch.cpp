// Game path registration over a scripted registry and the file stand-in; the SA-MP
// client's launch; the close action; window centring.
#include "installer/installer_services.h"
#include "app/unhandled_failure.h"
#include "app/window_centring.h"
#include "pipeline/system/game_launch.h"
#include "pipeline/system/registry_api.h"
#include "pipeline/system/samp_registry.h"
#include "pipeline/common/texts.h"
#include "support/archives.h"
#include "support/scripted_services.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <QTest>

#include <sstream>
#include <stdexcept>

// The slots share one temporary folder, which holds the file-backed registry, the scripts played
// as the client and the crash test's working folder. It is removed with the test object. Where a
// child process is needed, this same program is started again with an argument that main()
// recognises.
class RegistryAndLaunchTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;

    // The script appends its working folder and argument count to the record, so two launches
    // leave two entries and neither overwrites the other.
    static QString clientScript(const QString &record)
    {
        return "#!/bin/sh\n{ pwd; echo \"args:$#\"; } >> '" + record + "'\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        // Set before any slot calls hostRegistry(), so that the registry file lands in the
        // temporary folder and not in the user's own configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath("config")));
    }

    void registryAlgorithmFollowsTheOpenAnswer_data()
    {
        // The columns hold Windows error codes as long: 0 is success, 2 file not found, 5 access
        // denied. The rows write 0L and not 0 because the type must match the column exactly.
        QTest::addColumn<long>("open");
        QTest::addColumn<long>("create");
        QTest::addColumn<long>("write");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("calls");
        QTest::newRow("key present") << 0L << 0L << 0L << true << "open set close";
        QTest::newRow("key missing") << 2L << 0L << 0L << true << "open create set close";
        // Code 2 is the one that leads on to create. Any other refusal ends the update, since
        // creating would not help against denied access.
        QTest::newRow("access denied: no create") << 5L << 0L << 0L << false << "open";
        QTest::newRow("create refused") << 2L << 5L << 0L << false << "open create";
        // An opened key is closed even when the write fails, which the handle count in the test
        // confirms.
        QTest::newRow("write refused, key closed") << 0L << 0L << 5L << false << "open set close";
    }
    void registryAlgorithmFollowsTheOpenAnswer()
    {
        QFETCH(long, open);
        QFETCH(long, create);
        QFETCH(long, write);
        QFETCH(bool, result);
        QFETCH(QString, calls);
        ScriptedRegistry registry;
        registry.openResult = open;
        registry.createResult = create;
        registry.writeResult = write;
        const RegistryWrite written = updateSampRegistry(registry, u"D:\\Games", paths::Style::Windows);
        QCOMPARE(written.written, result);
        QStringList made;
        // The scripted registry notes its calls in order, so the joined list shows both which
        // steps ran and which were left out.
        for (const auto &call : registry.calls)
            made << QString::fromStdString(call);
        QCOMPARE(made.join(' '), calls);
        QCOMPARE(registry.openHandles, 0);
        // Refusals by error code are ordinary results; raised is filled when something throws.
        QVERIFY(written.raised.empty());
    }

    void registryValueAndSize_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("value");
        QTest::newRow("drive root") << "D:\\" << "D:\\SAMP Zelvar\\gta_sa.exe";
        QTest::newRow("games") << "D:\\Games" << "D:\\Games\\SAMP Zelvar\\gta_sa.exe";
        QTest::newRow("diacritics") << "C:\\Jocuri ășț" << "C:\\Jocuri ășț\\SAMP Zelvar\\gta_sa.exe";
        // C:\abcd has 7 units, and with "\SAMP Zelvar" (12) and "\gta_sa.exe" (11) the value has
        // 30.
        QTest::newRow("30 units") << "C:\\abcd" << "C:\\abcd\\SAMP Zelvar\\gta_sa.exe";
    }
    void registryValueAndSize()
    {
        QFETCH(QString, base);
        QFETCH(QString, value);
        ScriptedRegistry registry;
        QVERIFY(updateSampRegistry(registry, base.toStdU16String(), paths::Style::Windows).written);
        QCOMPARE(QString::fromStdU16String(registry.writtenName), "gta_sa_exe");
        // The stored string includes its terminating null, as REG_SZ data should.
        QCOMPARE(QString::fromStdU16String(registry.writtenData), value + QChar(0));
        // The size is in bytes, two per UTF-16 unit with the null counted: (30 + 1) * 2 = 62 for
        // the 30-unit row.
        QCOMPARE(registry.writtenSize, (unsigned long)((value.size() + 1) * 2));
        if (QByteArray(QTest::currentDataTag()) == "30 units") {
            QCOMPARE(value.size(), 30);
            QCOMPARE(registry.writtenSize, 62ul);
        }
    }

    void aRaisedFailureIsPrintedAndGivesFalse()
    {
        struct Throwing : ScriptedRegistry {
            // Throwing from the first step shows that updateSampRegistry() catches the exception
            // and carries its words out in raised.
            long openKey(const std::u16string &, Handle &) override { throw std::runtime_error("out of memory"); }
        } registry;
        const RegistryWrite written = updateSampRegistry(registry, u"D:\\", paths::Style::Windows);
        QVERIFY(!written.written);
        QCOMPARE(texts::registryError(QString::fromStdString(written.raised)), "Error updating registry: Exception: out of memory");
    }

    void fileStandInKeepsValuesLikeTheRegistry()
    {
        RegistryApi &registry = hostRegistry();
        QVERIFY(updateSampRegistry(registry, u"/home/ana/Jocuri ăș", paths::Style::Posix).written);
        // The second write must replace the first under the same value name; the file is read back
        // after both.
        QVERIFY(updateSampRegistry(registry, u"/home/ana/Games", paths::Style::Posix).written); // overwritten
        const QJsonObject hive =
            QJsonDocument::fromJson(archives::readFile(work.filePath("config/zelvar-installer/registry.json"))).object();
        // The file nests the value name inside the key path, and keeps data, type and size side by
        // side.
        const QJsonObject value = hive["Software\\SAMP"].toObject()["gta_sa_exe"].toObject();
        QCOMPARE(value["data"].toString(), "/home/ana/Games/SAMP Zelvar/gta_sa.exe");
        QCOMPARE(value["type"].toString(), "REG_SZ");
        // The size follows the registry's rule although this is a JSON file: 38 units and a null
        // make 78 bytes.
        QCOMPARE(value["size"].toInt(), (QString("/home/ana/Games/SAMP Zelvar/gta_sa.exe").size() + 1) * 2);
    }

    void launchStartsTheClientInTheInstallFolder()
    {
        // Spaces and letters outside ASCII are in the path on purpose: quoting or encoding errors
        // in the launch would show here.
        const QString base = work.filePath("Jocuri cu spații ăș");
        const QString install = base + "/SAMP Zelvar";
        const QString record = work.filePath("launches.txt");
        QVERIFY(archives::writeFile(install + "/samp.exe", clientScript(record).toUtf8()));
        // The script needs its execute permission, or the system refuses to start it.
        QFile(install + "/samp.exe").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // An empty result means the client was started. The second call shows that a launch can be
        // repeated.
        QVERIFY(!launchSampClient(base));
        QVERIFY(!launchSampClient(base));
        // The launch does not wait for the client, so the record is polled until both entries are
        // there: the install folder as working folder, and no arguments.
        QTRY_COMPARE_WITH_TIMEOUT(archives::readFile(record), (install + "\nargs:0\n" + install + "\nargs:0\n").toUtf8(), 5000);
    }

    void launchFailures()
    {
        const QString base = work.filePath("empty");
        const auto missing = launchSampClient(base);
        QVERIFY(missing && missing->kind == Failure::Kind::ClientMissing);
        QCOMPARE(missing->banner(), "SAMP executable not found at: " + base + "/SAMP Zelvar/samp.exe");
        // The file exists but is not given execute permission, so the check for a missing client
        // passes and the start itself fails.
        QVERIFY(archives::writeFile(work.filePath("noexec/SAMP Zelvar/samp.exe"), "not a program"));
        const auto refused = launchSampClient(work.filePath("noexec"));
        QVERIFY(refused && refused->kind == Failure::Kind::Launch);
        QVERIFY2(refused->banner().startsWith("Failed to launch SAMP: "), qPrintable(refused->banner()));
    }

    void closeEndsTheProcessWithCodeZero()
    {
        // The program's own close action, in a child of this test.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--close-now"});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // main() returns 3 if the close action comes back, so 0 proves that the action itself
        // ended the process.
        QCOMPARE(child.exitCode(), 0);
    }

    // An exception out of the event loop is not swallowed: the process ends as a crash the system
    // records, its words on standard error, and no file of ours is left behind.
    void anUnhandledExceptionEndsAsACrash()
    {
        const QString folder = work.filePath("crash");
        QVERIFY(QDir().mkpath(folder));
        QProcess child;
        // The child runs in a new, empty folder, so any file it drops in its working folder is
        // found by the last check.
        child.setWorkingDirectory(folder);
        child.start(QCoreApplication::applicationFilePath(), {"--throw-in-the-event-loop"});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        // After a crash on Unix, QProcess gives the signal number as the exit code; abort() raises
        // SIGABRT.
        QCOMPARE(child.exitCode(), int(SIGABRT));
        const QString said = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(said.contains("Zelvar Installer ends on an unhandled failure: ") && said.contains("the disk went away"),
                 qPrintable(said));
        QVERIFY(QDir(folder).isEmpty());
    }

    void windowIsCentredOnTheDisplayUnderThePointer_data()
    {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<bool>("secondReportsNoWorkArea");
        QTest::addColumn<QPoint>("position");
        // Display 1: 1920x1080 at 0,0 with a 40-pixel task bar; display 2: 1280x1024 to the right.
        QTest::newRow("pointer on the first") << QPoint(100, 100) << false << QPoint(960 - 300, 520 - 245);
        // The window is 600x490, so half of it, 300 and 245, is taken from the centre of the work
        // area. Here that gives x = 1920 + 640 - 300 = 2260 and y = 512 - 245 = 267.
        QTest::newRow("pointer on the second") << QPoint(2000, 500) << false << QPoint(1920 + 640 - 300, 512 - 245);
        // With the pointer on neither display, the one whose index is passed as the second
        // argument is used, here the first.
        QTest::newRow("pointer on no display") << QPoint(-500, -500) << false << QPoint(960 - 300, 520 - 245);
        QTest::newRow("no work area reported") << QPoint(100, 100) << true << QPoint(960 - 300, 520 - 245);
    }
    void windowIsCentredOnTheDisplayUnderThePointer()
    {
        QFETCH(QPoint, pointer);
        QFETCH(bool, secondReportsNoWorkArea);
        QFETCH(QPoint, position);
        std::vector<DisplayInfo> displays{
            {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
            {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)},
        };
        // Counted from (0, 0), the display without a work area also covers the pointer at (100,
        // 100). It comes first in the list and wins over the display at index 1, giving (340,
        // 267). This row checks its own numbers and returns before the shared comparison.
        if (secondReportsNoWorkArea) {
            // Without a work area the display counts from (0, 0) with its full size.
            displays = {{QRect(1920, 0, 1280, 1024), std::nullopt}, {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)}};
            QCOMPARE(centredWindowPosition(displays, 1, pointer, {600, 490}), QPoint(640 - 300, 512 - 245));
            return;
        }
        QCOMPARE(centredWindowPosition(displays, 0, pointer, {600, 490}), position);
    }
};

int main(int argc, char **argv)
{
    EndsOnUnhandledFailure<QCoreApplication> app(argc, argv);
    // The child modes are handled before the test object exists, so a child never runs the tests
    // again and starts no further children.
    if (argc > 1 && QByteArray(argv[1]) == "--close-now") {
        InstallerServices::programDefaults().closeApplication();
        return 3; // not reached
    }
    if (argc > 1 && QByteArray(argv[1]) == "--throw-in-the-event-loop") {
        // Set up before the event loop starts, so that it is in place when the timer's exception
        // comes.
        reportUnhandledFailuresToTheSystem();
        // A zero timer fires once exec() is running, so the exception leaves the event loop and
        // not main() directly.
        QTimer::singleShot(0, [] { throw std::runtime_error("the disk went away"); });
        return app.exec(); // not reached
    }
    RegistryAndLaunchTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_registry_and_launch.moc"
