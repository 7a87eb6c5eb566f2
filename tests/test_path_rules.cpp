/*
 * Checks the rules for install folders: splitting, joining and shortening paths, and what the
 * drive or folder behind a path allows. Small static helpers turn QString into UTF-16 strings,
 * call the paths functions and turn the results back, so the tests compare plain QStrings. The
 * path style is passed in explicitly, which lets Windows paths be tested on any system. The volume
 * functions get their mount table, environment lookup and protected folders as arguments. One
 * check differs: it mounts a real tmpfs, and is skipped where mounting fails.
 */
#include "installer/display_text.h"
#include "pipeline/disk/path_rules.h"
#include "pipeline/common/texts.h"
#include "pipeline/disk/volume.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <QTest>

using paths::Style;

// QtTest runs the private slots by name. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH.
class PathRulesTest : public QObject {
    Q_OBJECT
    static QStringList split(const QString &path, Style style)
    {
        // Parts become a QStringList so that QCOMPARE can compare whole lists.
        QStringList out;
        for (const auto &part : paths::split(path.toStdU16String(), style))
            out << QString::fromStdU16String(part);
        return out;
    }
    static QString join(const QString &a, const QString &b, Style style)
    {
        return QString::fromStdU16String(paths::join(a.toStdU16String(), b.toStdU16String(), style));
    }
    static QString last(const QString &path) { return QString::fromStdU16String(paths::lastComponent(path.toStdU16String())); }

private slots:
    // What a volume holds: FAT takes no file of 4 GB or more; exFAT and NTFS do.
    void fatTakesNoFileOf4GB_data()
    {
        // QFETCH finds a column by name and exact type, so the names and types here must match
        // those in the test body.
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("fits");
        // The 4 is widened before the shift, because 4 << 30 is 4294967296 and does not fit a
        // 32-bit int.
        const qint64 limit = qint64(4) << 30;
        QTest::newRow("FAT32, 4 GB less a byte") << "FAT32" << limit - 1 << true;
        QTest::newRow("FAT32, 4 GB") << "FAT32" << limit << false;
        QTest::newRow("FAT, 4 GB") << "FAT" << limit << false;
        QTest::newRow("vfat (Linux), 5 GB") << "vfat" << 5 * (qint64(1) << 30) << false;
        QTest::newRow("fat32 in lower case") << "fat32" << limit << false;
        QTest::newRow("exFAT, 5 GB") << "exFAT" << 5 * (qint64(1) << 30) << true;
        QTest::newRow("NTFS, 5 GB") << "NTFS" << 5 * (qint64(1) << 30) << true;
        // An empty name means the file system is not known; the file is then let through and not
        // refused on a guess.
        QTest::newRow("unknown, 5 GB") << "" << 5 * (qint64(1) << 30) << true;
    }
    void fatTakesNoFileOf4GB()
    {
        QFETCH(QString, fileSystem);
        QFETCH(qint64, size);
        QFETCH(bool, fits);
        const auto failure = volume::checkFileFits("/media/stick", fileSystem, size, texts::TheArchive);
        // checkFileFits() gives an empty result when the file fits, so the negated failure is what
        // the column holds.
        QCOMPARE(!failure, fits);
        // Two wordings are accepted, since the message names FAT32 or FAT. The first prefix also
        // pins the stated reason and the archive as the subject.
        if (failure)
            QVERIFY2(failure->text().startsWith("The folder /media/stick is on a FAT32 drive, which holds no file of 4 GB or more, and the archive is ")
                         || failure->text().startsWith("The folder /media/stick is on a FAT drive"),
                     qPrintable(failure->text()));
    }

    // Linux names the file system in /proc/self/mountinfo; FUSE mounts by their program.
    void fileSystemFromMountInfo()
    {
        // The fifth field is the mount point, and the type and source follow the lone dash. The
        // doubled backslash puts a literal \040 in the text, which is how the kernel writes a
        // space in a mount point.
        const QString mounts =
            "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "30 22 8:17 / /media/stick rw,relatime shared:9 - vfat /dev/sdb1 rw,fmask=0022\n"
            "31 22 0:40 / /media/fat\\040image rw,nosuid - fuseblk fusefat rw,user_id=0\n"
            "32 22 0:41 / /media/cloud rw,nosuid - fuse.fusefat /dev/loop0 rw\n"
            "33 22 0:42 / /media/big rw - fuseblk /dev/sdc1 rw\n"
            "34 22 8:33 / /media/ex rw - exfat /dev/sdd1 rw\n"
            "35 30 0:50 / /media/stick/inner rw - tmpfs tmpfs rw\n";
        // The deepest mount holding the path wins, so /media/stick/inner is tmpfs although it lies
        // in the FAT32 stick. Matching goes by whole components: /media/sticky is not inside
        // /media/stick and falls back to the root's ext4. A fuseblk mount counts as FAT32 when its
        // source is fusefat, but keeps its own name when the source is a plain device.
        const QList<std::pair<QString, QString>> rows = {
            {"/home/ana/Jocuri", "ext4"},         {"/media/stick/Jocuri", "FAT32"},
            {"/media/fat image/Jocuri", "FAT32"}, {"/media/cloud", "FAT32"},
            {"/media/big/x", "fuseblk"},          {"/media/ex/x", "exfat"},
            {"/media/stick/inner/x", "tmpfs"},    {"/media/sticky", "ext4"},
        };
        for (const auto &[path, fileSystem] : rows)
            QVERIFY2(volume::fileSystemFromMountInfo(mounts, path) == fileSystem, qPrintable(path));
        // And the system's own answer for a file system mounted here (root only).
        QTemporaryDir folder;
        // Any non-zero result, including a mount program that cannot start, skips the rest of this
        // test.
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder.path()}) != 0)
            QSKIP("a file system cannot be mounted here (not root)");
        // The folder asked about does not exist yet, so the answer has to come from the part of
        // the path that does.
        const QString found = systemFileSystem(folder.filePath("not yet made/SAMP Zelvar"));
        // Unmounted before the comparison, because a failing QCOMPARE returns at once and would
        // leave the file system mounted.
        QProcess::execute("umount", {folder.path()});
        QCOMPARE(found, "tmpfs");
    }

    // Folders inside others as Windows compares them: OneDrive's, and those Windows protects.
    void foldersInsideOthers()
    {
        // The lookup replaces the environment: two variables have a value, any other name gives a
        // null string, and two folders must come out.
        const QStringList oneDrive = volume::oneDriveFolders([](const char *name) {
            return QString(name) == QLatin1String("OneDrive") ? QStringLiteral("C:\\Users\\Ana\\OneDrive")
                   : QString(name) == QLatin1String("OneDriveCommercial") ? QStringLiteral("C:\\Users\\Ana\\OneDrive - Firma\\")
                                                                          : QString();
        });
        QCOMPARE(oneDrive.size(), 2);
        // Case, slash direction and a trailing separator do not matter, but component borders do:
        // OneDrive2 is not inside OneDrive. The holder comes back as the lookup spelled it,
        // trailing backslash included.
        const QList<std::pair<QString, QString>> rows = { // chosen folder, the OneDrive folder holding it
            {"C:\\Users\\Ana\\OneDrive\\Desktop", "C:\\Users\\Ana\\OneDrive"},
            {"c:\\users\\ana\\onedrive", "C:\\Users\\Ana\\OneDrive"},
            {"C:/Users/Ana/OneDrive/Jocuri/", "C:\\Users\\Ana\\OneDrive"},
            {"C:\\Users\\Ana\\OneDrive2\\Jocuri", ""},
            {"C:\\Users\\Ana\\OneDrive - Firma\\Jocuri", "C:\\Users\\Ana\\OneDrive - Firma\\"},
            {"C:\\Users\\Ana", ""},
            {"D:\\Jocuri", ""},
        };
        for (const auto &[chosen, holder] : rows)
            QVERIFY2(volume::containingFolder(chosen, oneDrive) == holder, qPrintable(chosen));
        // A value of blanks alone counts as not set.
        QVERIFY(volume::oneDriveFolders([](const char *) { return QStringLiteral("  "); }).isEmpty());

        // A refused write in a protected folder says what to do; any other reason, or place, as it is.
        const QStringList guarded{"C:/Users/Ana/Documents", "C:/Users/Ana/Desktop"};
        const QString denied = volume::withProtectionHint("C:\\Users\\Ana\\Documents\\Jocuri", "Access is denied.", guarded);
        QCOMPARE(denied, "Access is denied." + texts::controlledFolderAccess(QDir::toNativeSeparators("C:/Users/Ana/Documents")));
        QVERIFY(denied.contains("Controlled folder access"));
        // The hint needs both a refusal of access and a guarded folder. This row lacks the first,
        // the next one the second.
        QCOMPARE(volume::withProtectionHint("C:\\Users\\Ana\\Documents\\Jocuri", "Disk full", guarded), "Disk full");
        QCOMPARE(volume::withProtectionHint("D:\\Jocuri", "Access is denied.", guarded), "Access is denied.");
        QCOMPARE(volume::withProtectionHint("/home/ana/Desktop/x", "Permission denied", {"/home/ana/Desktop"}),
                 "Permission denied" + texts::controlledFolderAccess(QDir::toNativeSeparators("/home/ana/Desktop")));
    }

    void splitsWindowsAndPosixPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("drive") << "C:\\Users\\Ana" << true << QStringList{"C:\\", "Users", "Ana"};
        QTest::newRow("drive root") << "D:\\" << true << QStringList{"D:\\"};
        // Runs of separators count as one, and a trailing one adds no empty part.
        QTest::newRow("doubled separators") << "C:\\\\Jocuri\\\\GTA\\" << true << QStringList{"C:\\", "Jocuri", "GTA"};
        QTest::newRow("forward slashes") << "C:/Users/Ana" << true << QStringList{"C:\\", "Users", "Ana"};
        // Server and share together form the root, so they stay one part.
        QTest::newRow("unc") << "\\\\server\\share\\Games" << true << QStringList{"\\\\server\\share\\", "Games"};
        QTest::newRow("posix") << "/home/ana/Desktop" << false << QStringList{"/", "home", "ana", "Desktop"};
        QTest::newRow("posix backslash is a letter") << "/tmp/a\\b" << false << QStringList{"/", "tmp", "a\\b"};
    }
    void splitsWindowsAndPosixPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, windows);
        QFETCH(QStringList, parts);
        QCOMPARE(split(path, windows ? Style::Windows : Style::Posix), parts);
    }

    void joinsWithOneSeparator()
    {
        QCOMPARE(join("D:\\", "SAMP Zelvar", Style::Windows), "D:\\SAMP Zelvar");
        QCOMPARE(join("D:\\Games", "SAMP Zelvar", Style::Windows), "D:\\Games\\SAMP Zelvar");
        // A base that already ends in a separator keeps it, and its slashes are not rewritten.
        QCOMPARE(join("D:/Games/", "SAMP Zelvar", Style::Windows), "D:/Games/SAMP Zelvar");
        QCOMPARE(join("/home/ana", "SAMP Zelvar", Style::Posix), "/home/ana/SAMP Zelvar");
        QCOMPARE(join("/", "SAMP Zelvar", Style::Posix), "/SAMP Zelvar");
    }

    void lastComponentIgnoresTrailingSeparators()
    {
        QCOMPARE(last("C:\\Users\\Ana\\Desktop"), "Desktop");
        QCOMPARE(last("C:\\Users\\Ana\\Desktop\\\\"), "Desktop");
        // A root has no component after it, so it is returned whole and not as an empty name.
        QCOMPARE(last("D:\\"), "D:\\");
        QCOMPARE(last("Game/models/gta3.img"), "gta3.img");
        QCOMPARE(last("/home/ana/"), "ana");
        QCOMPARE(last("/"), "/");
    }

    void shortensPathsForTheSetupCard_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("line");
        // The base splits into four parts, C:\, Users, Ana and Desktop. More than three are cut to
        // the last three behind "...", while the box text has 35 units and stays whole.
        QTest::newRow("desktop") << "C:\\Users\\Ana\\Desktop" << "C:\\Users\\Ana\\Desktop\\SAMP Zelvar"
                                 << "...\\Users\\Ana\\Desktop\\SAMP Zelvar";
        QTest::newRow("drive root") << "D:\\" << "D:\\SAMP Zelvar" << "D:\\SAMP Zelvar";
        QTest::newRow("two components") << "D:\\Jocuri" << "D:\\Jocuri\\SAMP Zelvar" << "D:\\Jocuri\\SAMP Zelvar";
        QTest::newRow("three components") << "D:\\Jocuri\\GTA" << "D:\\Jocuri\\GTA\\SAMP Zelvar" << "D:\\Jocuri\\GTA\\SAMP Zelvar";
        // 28 + 1 + 11 = 40 units: shown whole; one more shortens it
        QTest::newRow("40 units") << "C:\\Users\\Anastasia\\Documents" << "C:\\Users\\Anastasia\\Documents\\SAMP Zelvar"
                                  << "...\\Users\\Anastasia\\Documents\\SAMP Zelvar";
        // One unit over the limit, 29 + 1 + 11 = 41, reduces the box to the root, "..." and the
        // folder name.
        QTest::newRow("41 units") << "C:\\Users\\Anastasia\\Documents1" << "C:\\.../SAMP Zelvar"
                                  << "...\\Users\\Anastasia\\Documents1\\SAMP Zelvar";
    }
    void shortensPathsForTheSetupCard()
    {
        QFETCH(QString, base);
        QFETCH(QString, box);
        QFETCH(QString, line);
        const QString install = join(base, "SAMP Zelvar", Style::Windows);
        // The two texts are made differently: the box shortens the full install path, while the
        // line shortens the base first and then joins the folder name on.
        QCOMPARE(display::checkLengthPath(install), box);
        QCOMPARE(join(display::formatPath(base, Style::Windows), "SAMP Zelvar", Style::Windows), line);
    }

    void shortensPosixPaths()
    {
        // The root counts as a part here too: "/", home, ana and Desktop make four, so the root
        // gives way to "...". The next path has three and stays.
        QCOMPARE(display::formatPath("/home/ana/Desktop", Style::Posix), ".../home/ana/Desktop");
        QCOMPARE(display::formatPath("/home/ana", Style::Posix), "/home/ana");
    }
};

// This main creates no application object, so code called from these tests must not need one.
QTEST_APPLESS_MAIN(PathRulesTest)
#include "test_path_rules.moc"
