#include "installer/display_text.h"
#include "pipeline/path_rules.h"

#include <QTest>

using paths::Style;

class PathRulesTest : public QObject {
    Q_OBJECT
    static QStringList split(const QString &path, Style style)
    {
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
    void splitsWindowsAndPosixPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("drive") << "C:\\Users\\Ana" << true << QStringList{"C:\\", "Users", "Ana"};
        QTest::newRow("drive root") << "D:\\" << true << QStringList{"D:\\"};
        QTest::newRow("doubled separators") << "C:\\\\Jocuri\\\\GTA\\" << true << QStringList{"C:\\", "Jocuri", "GTA"};
        QTest::newRow("forward slashes") << "C:/Users/Ana" << true << QStringList{"C:\\", "Users", "Ana"};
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
        QCOMPARE(join("D:/Games/", "SAMP Zelvar", Style::Windows), "D:/Games/SAMP Zelvar");
        QCOMPARE(join("/home/ana", "SAMP Zelvar", Style::Posix), "/home/ana/SAMP Zelvar");
        QCOMPARE(join("/", "SAMP Zelvar", Style::Posix), "/SAMP Zelvar");
    }

    void lastComponentIgnoresTrailingSeparators()
    {
        QCOMPARE(last("C:\\Users\\Ana\\Desktop"), "Desktop");
        QCOMPARE(last("C:\\Users\\Ana\\Desktop\\\\"), "Desktop");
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
        QTest::newRow("desktop") << "C:\\Users\\Ana\\Desktop" << "C:\\Users\\Ana\\Desktop\\SAMP Zelvar"
                                 << "...\\Users\\Ana\\Desktop\\SAMP Zelvar";
        QTest::newRow("drive root") << "D:\\" << "D:\\SAMP Zelvar" << "D:\\SAMP Zelvar";
        QTest::newRow("two components") << "D:\\Jocuri" << "D:\\Jocuri\\SAMP Zelvar" << "D:\\Jocuri\\SAMP Zelvar";
        QTest::newRow("three components") << "D:\\Jocuri\\GTA" << "D:\\Jocuri\\GTA\\SAMP Zelvar" << "D:\\Jocuri\\GTA\\SAMP Zelvar";
        // 28 + 1 + 11 = 40 units: shown whole; one more shortens it
        QTest::newRow("40 units") << "C:\\Users\\Anastasia\\Documents" << "C:\\Users\\Anastasia\\Documents\\SAMP Zelvar"
                                  << "...\\Users\\Anastasia\\Documents\\SAMP Zelvar";
        QTest::newRow("41 units") << "C:\\Users\\Anastasia\\Documents1" << "C:\\.../SAMP Zelvar"
                                  << "...\\Users\\Anastasia\\Documents1\\SAMP Zelvar";
    }
    void shortensPathsForTheSetupCard()
    {
        QFETCH(QString, base);
        QFETCH(QString, box);
        QFETCH(QString, line);
        const QString install = join(base, "SAMP Zelvar", Style::Windows);
        QCOMPARE(display::checkLengthPath(install), box);
        QCOMPARE(join(display::formatPath(base, Style::Windows), "SAMP Zelvar", Style::Windows), line);
    }

    void shortensPosixPaths()
    {
        QCOMPARE(display::formatPath("/home/ana/Desktop", Style::Posix), ".../home/ana/Desktop");
        QCOMPARE(display::formatPath("/home/ana", Style::Posix), "/home/ana");
    }
};

QTEST_APPLESS_MAIN(PathRulesTest)
#include "test_path_rules.moc"
