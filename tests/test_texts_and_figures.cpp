// The pure functions behind what the user reads: numbers, times, status lines, banner
// layouts, card choice and the reading of 7-Zip's progress output.
#include "installer/banner_entry.h"
#include "installer/display_text.h"
#include "pipeline/download/download_status.h"
#include "pipeline/common/failure.h"
#include "pipeline/download/retry_policy.h"
#include "pipeline/common/texts.h"
#include "pipeline/extraction/sevenzip_output.h"

#include <QTest>

// Checks plain functions and small value classes by comparing the text and figures they give with
// fixed expected values. Most tests come in pairs: a slot ending in _data fills a table, and Qt
// Test then runs the slot of the same name once per row, where QFETCH reads each column by its
// name and type. Two tests have no table and compare directly. Nothing is shared between rows,
// since each run builds its own banner, policy or reader. Many expected strings are Romanian
// interface text compared character for character, so a change of wording has to be made here too.
Q_DECLARE_METATYPE(Failure)

class TextsAndFiguresTest : public QObject {
    Q_OBJECT
private slots:
    // Rounding goes by the value the double really holds, and an exact half goes up. 1.25 and
    // 0.125 are exact in binary, so they are true ties and become 1.3 and 0.13. 2.675 is stored
    // slightly below its decimal form, so it gives 2.67.
    void fixedDecimalsRoundTheExactValueTiesUp_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("tie 1.25") << 1.25 << 1 << "1.3";
        QTest::newRow("tie 0.125") << 0.125 << 2 << "0.13";
        QTest::newRow("2.675 lies below") << 2.675 << 2 << "2.67";
        QTest::newRow("zero") << 0.0 << 1 << "0.0";
        QTest::newRow("carry") << 9.96 << 1 << "10.0";
        // This pair brackets the point where a size in MB first shows as 0.1. 0.05 * 1048576 is
        // 52428.8, so 52428 bytes fall just under the half and 52429 just over it.
        QTest::newRow("52428 bytes") << 52428 / 1048576.0 << 1 << "0.0";
        QTest::newRow("52429 bytes") << 52429 / 1048576.0 << 1 << "0.1";
        QTest::newRow("no grouping") << 123456.789 << 2 << "123456.79";
        QTest::newRow("tie 0.5 to whole") << 0.5 << 0 << "1";
    }
    void fixedDecimalsRoundTheExactValueTiesUp()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(formatFixed(value, decimals), text);
    }

    // The seconds are rounded to a whole number first and split into minutes afterwards. 59.6
    // becomes 60 and then "1 min 0s"; splitting first would give "0 min 60s". Minutes are not
    // carried into hours, so 3600 seconds read "60 min 0s".
    void timeIsRoundedBeforeItIsSplit_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("tiny") << 0.0001 << "0 min 0s";
        QTest::newRow("59.6") << 59.6 << "1 min 0s";
        QTest::newRow("119.5") << 119.5 << "2 min 0s";
        QTest::newRow("125.4") << 125.4 << "2 min 5s";
        QTest::newRow("an hour") << 3600.0 << "60 min 0s";
        QTest::newRow("ten") << 10.0 << "0 min 10s";
    }
    void timeIsRoundedBeforeItIsSplit()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatTime(seconds), text);
    }

    void downloadStatusHasItsThreeLines_data()
    {
        // Being a qint64, this makes products such as 100 * MB qint64 as well. Qt Test checks each
        // value streamed into a row against its column's type, which is why the bare numbers below
        // are wrapped in qint64(...).
        constexpr qint64 MB = 1024 * 1024;
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("resumedFrom");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("status");
        // Speed is worked out from whole elapsed seconds. 999999 microseconds count as 0 seconds,
        // so there is nothing to divide by and the status stays at its first line.
        QTest::newRow("before a whole second") << 100 * MB << 10 * MB << qint64(999999) << qint64(0) << 0.1
                                               << "10.0 MB descărcat / 100.0 MB";
        QTest::newRow("half after 10 s") << 100 * MB << 50 * MB << qint64(10000000) << qint64(0) << 0.5
                                         << "50.0 MB descărcat / 100.0 MB\nViteză descărcare: 5.00 MB/s\nTimp estimat rămas: 0 min 10s";
        // The elapsed time is cut down, not rounded: 1.9 s counts as 1 s, so 10 MB give 10.00 MB/s
        // and the 90 MB left take 9 s.
        QTest::newRow("1.9 s counts as 1") << 100 * MB << 10 * MB << qint64(1900000) << qint64(0) << 0.1
                                           << "10.0 MB descărcat / 100.0 MB\nViteză descărcare: 10.00 MB/s\nTimp estimat rămas: 0 min 9s";
        QTest::newRow("exact length, no line 3") << 100 * MB << 100 * MB << qint64(4000000) << qint64(0) << 1.0
                                                 << "100.0 MB descărcat / 100.0 MB\nViteză descărcare: 25.00 MB/s";
        // A total of 0 stands for an unknown length. The first line then drops its "/ total" part,
        // progress stays at 0.0, and no time left can be given, while the speed is still shown.
        QTest::newRow("no length announced") << qint64(0) << 3 * MB << qint64(2000000) << qint64(0) << 0.0
                                             << "3.0 MB descărcat\nViteză descărcare: 1.50 MB/s";
        // More bytes than announced are reported as they are: progress reaches 2.0 without being
        // capped at 1, and the third line is left out because nothing remains to wait for.
        QTest::newRow("longer than announced") << 1 * MB << 2 * MB << qint64(1000000) << qint64(0) << 2.0
                                               << "2.0 MB descărcat / 1.0 MB\nViteză descărcare: 2.00 MB/s";
        // One byte is still missing, so the third line appears even though the time rounds to 0 s.
        // The sizes round to the same 100.0 MB, which shows that the line depends on the byte
        // counts and not on the displayed figures.
        QTest::newRow("tiny time left") << 100 * MB << 100 * MB - 1 << qint64(1000000) << qint64(0) << double(100 * MB - 1) / (100 * MB)
                                        << "100.0 MB descărcat / 100.0 MB\nViteză descărcare: 100.00 MB/s\nTimp estimat rămas: 0 min 0s";
        // Resumed at 60 MB: 20 MB in 4 s is 5 MB/s, and the 20 MB left take 4 s more.
        QTest::newRow("resumed transfer") << 100 * MB << 80 * MB << qint64(4000000) << 60 * MB << 0.8
                                          << "80.0 MB descărcat / 100.0 MB\nViteză descărcare: 5.00 MB/s\nTimp estimat rămas: 0 min 4s";
    }
    void downloadStatusHasItsThreeLines()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, received);
        QFETCH(qint64, micros);
        QFETCH(qint64, resumedFrom);
        QFETCH(double, progress);
        QFETCH(QString, status);
        // The braces follow the order of the struct's fields, where resumedFrom comes before
        // micros, while the table has them the other way round. Both are qint64, so swapping them
        // would still compile and only give wrong speeds.
        const auto out = downloadProgress({total, received, resumedFrom, micros});
        QCOMPARE(out.progress, progress);
        QCOMPARE(out.status, status);
    }

    void statusReadersPickLinesByPosition()
    {
        // The second line carries spaces at both ends on purpose: a line picked out of several is
        // expected back trimmed.
        const QString three = "50.0 MB descărcat / 100.0 MB\n  Viteză descărcare: 5.00 MB/s \nTimp estimat rămas: 0 min 10s";
        QCOMPARE(display::statusLine(three, 0), "50.0 MB descărcat / 100.0 MB");
        QCOMPARE(display::statusLine(three, 1), "Viteză descărcare: 5.00 MB/s");
        QCOMPARE(display::statusLine(three, 2), "Timp estimat rămas: 0 min 10s");
        QCOMPARE(display::statusLine("Starting download...", 0), "Starting download...");
        // An index past the last line gives an empty string. A null QString equals an empty one in
        // this comparison, so either result passes.
        QCOMPARE(display::statusLine("Starting download...", 1), QString());
        QCOMPARE(display::statusLine("a\nb", 2), QString());
        // Text without a line break is handed back untouched, spaces included, unlike the lines of
        // a longer status.
        QCOMPARE(display::statusLine(" a ", 0), " a ");
        QCOMPARE(display::percentText(0), "0.0%");
        QCOMPARE(display::percentText(0.4253), "42.5%");
        QCOMPARE(display::percentText(1), "100.0%");
    }

    void cardFollowsFlagsThenTheExactSuccessText()
    {
        using display::Card;
        const QString success = texts::Success;
        // The success text ends in two UTF-16 units, a check mark and an invisible variation
        // selector. The check further down that chops one character removes just the selector: the
        // text looks much the same but no longer counts as success, so the match has to be exact.
        QCOMPARE(success.right(2), QString::fromUtf16(u"\u2705\uFE0F"));
        QCOMPARE(display::cardFor(false, false, false, ""), Card::Setup);
        QCOMPARE(display::cardFor(false, false, false, success), Card::Success);
        // Either of the first two flags alone is enough for the progress card, even while the
        // success text is still set, so the flags are looked at before the text.
        QCOMPARE(display::cardFor(false, true, false, success), Card::Progress);
        QCOMPARE(display::cardFor(true, false, false, success), Card::Progress);
        QCOMPARE(display::cardFor(false, false, false, success.chopped(1)), Card::Setup);
        QCOMPARE(display::cardFor(false, false, false, "Extraction complete!"), Card::Setup);
        // A run between extraction and success keeps the progress card up.
        QCOMPARE(display::cardFor(false, false, true, "Extraction complete!"), Card::Progress);
    }

    void bannerLayoutFollowsTheLocationMark_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("pathLayout");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("after");
        // The mark is the word "locația" followed at once by a colon. The text before keeps the
        // mark and its trailing space, and the path runs to the end of the line, so the space in
        // "SAMP Zelvar" does not cut it short.
        QTest::newRow("install done") << "SAMP cu Zelvar a fost instalat în locația: C:\\Jocuri\\SAMP Zelvar" << true
                                      << "SAMP cu Zelvar a fost instalat în locația: " << "C:\\Jocuri\\SAMP Zelvar" << "";
        // The path stops at the line break, and what follows becomes the text after it, with the
        // spaces at both ends removed.
        QTest::newRow("further line") << "După descărcare poți deschide SAMP-ul din locația: D:\\SAMP Zelvar\n  apoi joacă  " << true
                                      << "După descărcare poți deschide SAMP-ul din locația: " << "D:\\SAMP Zelvar" << "apoi joacă";
        QTest::newRow("welcome has a comma") << "Pentru început, selectează locația, de ex.: pe Desktop" << false << "" << "" << "";
        QTest::newRow("capital L") << "Locația a fost selectată, acum poți să-l descarci" << false << "" << "" << "";
        QTest::newRow("no colon") << "Selectează prima oară locația unde să salvezi Zelvar" << false << "" << "" << "";
        // The letter here is t with cedilla (U+0163), while the mark uses t with comma below
        // (U+021B). They look nearly alike but are different characters, so this message keeps the
        // plain layout.
        QTest::newRow("t with cedilla is not the mark") << "locaţia: X" << false << "" << "" << "";
    }
    void bannerLayoutFollowsTheLocationMark()
    {
        QFETCH(QString, message);
        QFETCH(bool, pathLayout);
        QFETCH(QString, before);
        QFETCH(QString, path);
        QFETCH(QString, after);
        BannerEntry banner(message, Qt::red);
        QCOMPARE(banner.pathLayout, pathLayout);
        // In the plain layout just the flag is compared. The empty strings in those rows fill the
        // remaining columns and are not checked.
        if (!pathLayout)
            return;
        QCOMPARE(banner.textBefore, before);
        QCOMPARE(banner.path, path);
        QCOMPARE(banner.textAfter, after);
    }

    // Long banners keep their first lines, count the ones left out and keep the last line (what
    // to do next); blank lines count for nothing. Lines are given as "|"-separated rows.
    void longBannersAreCutToFit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString sixLines = "a|b|c|d|e|f";
        QTest::newRow("six lines stay") << sixLines << sixLines;
        QTest::newRow("blank lines kept when it fits") << "a||b" << "a||b";
        QTest::newRow("trailing blank lines dropped") << "a|b||" << "a|b";
        // The cut message has seven lines: the first five, the count and the last one. Of the
        // eight letters, f and g are dropped, hence "2 rânduri". The next row drops a single line
        // and needs the singular wording "un rând".
        QTest::newRow("one left out") << "a|b|c|d|e|f|g|h" << "a|b|c|d|e|… (încă 2 rânduri)|h";
        QTest::newRow("a single line left out") << "a|b|c|d|e|f|g" << "a|b|c|d|e|… (încă un rând)|g";
        // Nine lines, three of them blank, are too many as they stand. Without the blank ones six
        // remain, which fit, so no line of text is lost and no count appears.
        QTest::newRow("blank lines do not use up the budget")
            << "Error: 7-Zip failed: ERROR: x.7z||x.7z|Open ERROR: Cannot open the file as [7z] archive||ERRORS:|"
               "Unexpected end of archive||Apasă din nou"
            << "Error: 7-Zip failed: ERROR: x.7z|x.7z|Open ERROR: Cannot open the file as [7z] archive|ERRORS:|"
               "Unexpected end of archive|Apasă din nou";
    }
    void longBannersAreCutToFit()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // replace() changes the string in place and returns it. QFETCH made local copies, so the
        // table's own data stays as it was.
        QCOMPARE(BannerEntry(text.replace('|', '\n'), Qt::red).message, shown.replace('|', '\n'));
    }

    // Each row is a series of chunks as 7-Zip writes them, and the status after each one
    // ("-" where the chunk makes no report).
    void failureBannersFollowKindStepAndKeptArchive_data()
    {
        using K = Failure::Kind;
        using S = Failure::Step;
        using A = Failure::Archive;
        // A custom type can be a table column only if Qt's meta-type system knows it, which is
        // what the Q_DECLARE_METATYPE line near the top provides.
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("banner");
        // The two hints differ by what was kept. A partial archive leads to the hint about
        // continuing the download, a whole one to the hint about extracting without downloading
        // again.
        const QString continueHint = "\nApasă din nou „Descarcă Modpack Zelvar” ca să continui de la cei 12.5 MB deja descărcați.";
        const QString extractHint = "\nApasă din nou „Descarcă Modpack Zelvar”: cei 12.5 MB deja descărcați se dezarhivează fără altă descărcare.";
        // 12.5 MB is 13107200 bytes, a whole number, so the conversion from double loses nothing
        // and the banner shows exactly 12.5.
        const qint64 kept = 12.5 * 1024 * 1024;
        // Takes the failure by value, fills in where it happened and what is left on disk, and
        // returns the copy. Without the last two arguments nothing is kept, so no hint is
        // expected.
        auto with = [](Failure f, S step, A archive = A::None, qint64 bytes = 0) {
            f.step = step;
            f.archive = archive;
            f.archiveBytes = bytes;
            return f;
        };
        // The step supplies the opening words and the way the failure was made supplies the next
        // part: raised() adds "Exception: ", http() adds "HttpException: " and plain() adds
        // nothing.
        QTest::newRow("link not found")
            << with(Failure::raised(K::LinkNotFound, "Could not find direct download link"), S::Lookup)
            << "Failed to get direct download link: Exception: Could not find direct download link";
        QTest::newRow("lookup connection")
            << with(Failure::plain(K::Connection, "127.0.0.1 refused the connection: x"), S::Lookup)
            << "Failed to get direct download link: 127.0.0.1 refused the connection: x";
        QTest::newRow("status, nothing kept") << with(Failure::http("Failed to download file (Status 404)"), S::Download)
                                              << "Error: HttpException: Failed to download file (Status 404)";
        QTest::newRow("dropped, part kept")
            << with(Failure::plain(K::Connection, "The download failed after 6 attempts. x"), S::Download, A::Partial, kept)
            << "Error: The download failed after 6 attempts. x" + continueHint;
        QTest::newRow("disk full, part kept")
            << with(Failure::plain(K::Disk, "Could not write a: No space left on device"), S::Download, A::Partial, kept)
            << "Error: Could not write a: No space left on device" + continueHint;
        // Extraction failures are wrapped twice. The step adds "Error: Exception: Error extracting
        // file: ", and the raised failure still brings its own "Exception: " after that.
        QTest::newRow("7-Zip failed, archive kept")
            << with(Failure::raised(K::SevenZip, "7-Zip extraction failed: E"), S::Extraction, A::Whole, kept)
            << "Error: Exception: Error extracting file: Exception: 7-Zip extraction failed: E" + extractHint;
        QTest::newRow("no room to extract, archive kept")
            << with(Failure::plain(K::Disk, "Not enough free space in /g: 3.5 MB needed, 1.0 MB free"), S::Extraction, A::Whole, kept)
            << "Error: Exception: Error extracting file: Not enough free space in /g: 3.5 MB needed, 1.0 MB free" + extractHint;
        // RemovedBroken leaves no bytes to go on from, yet it differs from None: its closing text
        // also tells the user to press again, so the count check below expects "din nou" once here
        // too.
        QTest::newRow("broken archive, removed")
            << with(Failure::raised(K::ArchiveBroken, "7-Zip extraction failed: CRC Failed"), S::Extraction, A::RemovedBroken)
            << "Error: Exception: Error extracting file: Exception: 7-Zip extraction failed: CRC Failed" + texts::BrokenArchiveRemoved;
        QTest::newRow("incomplete archive") << with(Failure::raised(K::Incomplete, "The archive did not contain g"), S::Run)
                                            << "Error: Exception: The archive did not contain g";
        // This row and the lock row below share the same step and are both plain. Only the kind
        // differs, and it decides that this message stands without the "Error: " prefix.
        QTest::newRow("another installer") << with(Failure::plain(K::AnotherInstaller, texts::AnotherInstallUnderWay + "/g"), S::Run)
                                           << texts::AnotherInstallUnderWay + "/g";
        QTest::newRow("lock") << with(Failure::plain(K::Lock, "Cannot use the lock file l: it cannot be read"), S::Run)
                              << "Error: Cannot use the lock file l: it cannot be read";
        QTest::newRow("folder dialog") << with(Failure::plain(K::FolderDialog, "no desktop"), S::FolderDialog)
                                       << "Error selecting directory: no desktop";
        QTest::newRow("client missing") << with(Failure::plain(K::ClientMissing, "SAMP executable not found at: c"), S::Launch)
                                        << "SAMP executable not found at: c";
    }
    void failureBannersFollowKindStepAndKeptArchive()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, banner);
        QCOMPARE(failure.banner(), banner);
        // The hint to press again comes once, and only where something is kept to go on from.
        QCOMPARE(failure.banner().count("din nou"), failure.archive == Failure::Archive::None ? 0 : 1);
    }

    // The retry rules as a script: "drop" asks for the next pause; "ended N" ends an attempt with
    // N KiB of 10 240 on disk. Each drop gives "pause/attempt/attempts" or "gave up after N".
    void retryPolicyCountsPausesAndProgress_data()
    {
        QTest::addColumn<qint64>("onDiskAtStart"); // KiB
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("answers");
        // Three pauses allow four attempts. Each pause handed out moves on to the next attempt, so
        // the first answer is already 2 of 4, and the fourth drop finds no pause left.
        QTest::newRow("no progress: every pause once, then the end")
            << qint64(0) << "drop drop drop drop" << "10/2/4 20/3/4 30/4/4 gave up after 4";
        // Reaching 2048 KiB during attempt 2 makes the pauses start again at 10. The total becomes
        // the 2 attempts used plus 3 new pauses, which is 5.
        QTest::newRow("progress earns a fresh set")
            << qint64(0) << "drop ended:2048 drop drop drop drop"
            << "10/2/4 10/3/5 20/4/5 30/5/5 gave up after 5";
        QTest::newRow("a trickle is no progress") << qint64(0) << "drop ended:512 drop ended:1000 drop drop"
                                                  << "10/2/4 20/3/4 30/4/4 gave up after 4";
        // Progress is measured against the most held so far, not against the previous attempt.
        // After falling from 8192 to 2048 KiB, growing to 4096 is still below the old mark, so the
        // pauses keep running out.
        QTest::newRow("starting over is no progress") << qint64(8192) << "drop ended:2048 drop ended:4096 drop drop"
                                                      << "10/2/4 20/3/4 30/4/4 gave up after 4";
        // Only 512 KiB are gained here, the same amount that counts as a trickle above, but they
        // complete the 10240 KiB, and so the set of pauses is renewed.
        QTest::newRow("the whole rest counts, however small")
            << qint64(9728) << "drop ended:10240 drop" << "10/2/4 10/3/5";
        QTest::newRow("no pauses: the first drop ends it") << qint64(0) << "drop" << "gave up after 1";
    }
    void retryPolicyCountsPausesAndProgress()
    {
        QFETCH(qint64, onDiskAtStart);
        QFETCH(QString, script);
        QFETCH(QString, answers);
        // The row's name selects the pause list: a name starting with "no pauses" gets an empty
        // one. Renaming that row would change what it tests.
        RetryPolicy policy(QByteArray(QTest::currentDataTag()).startsWith("no pauses") ? QList<int>{} : QList<int>{10, 20, 30});
        policy.begin(onDiskAtStart * 1024);
        QStringList said;
        for (const QString &step : script.split(' ')) {
            if (step.startsWith("ended:")) {
                // mid(6) skips the six characters of "ended:". The script counts in KiB and the
                // policy in bytes, hence the factor 1024 on both arguments.
                policy.attemptEnded(step.mid(6).toLongLong() * 1024, 10240 * 1024);
                continue;
            }
            // Has to run before attempt() and attempts() are read, because granting a pause moves
            // the attempt number on. When no pause is granted the number stays, which gives "gave
            // up after 4".
            const auto pause = policy.nextPause();
            said << (pause ? QStringLiteral("%1/%2/%3").arg(*pause).arg(policy.attempt()).arg(policy.attempts())
                           : QStringLiteral("gave up after %1").arg(policy.attempt()));
        }
        QCOMPARE(said.join(' '), answers);
    }

    void sevenZipChunksGiveProgressAndFileNames_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QList<double>>("fractions");
        QTest::addColumn<QString>("lastFile");
        // Imitates a progress line wiped on a console: 20 backspaces, 20 spaces over the old text,
        // then 20 backspaces again.
        const QString erase = QString(20, QChar(8)) + QString(20, ' ') + QString(20, QChar(8));
        // A status names the file known before the chunk arrived, and the chunk's own file name is
        // stored for the next report. That is why 46% is shown with gta3.img while intro.dat is
        // the current file at the end.
        QTest::newRow("name shows with the next percentage")
            << QStringList{"45% - Game\\models\\gta3.img", "46% - Game\\audio\\intro.dat"}
            << QStringList{"Extracting: 45%", "Extracting: gta3.img - 46%"} << QList<double>{0.45, 0.46} << "intro.dat";
        QTest::newRow("first percentage only") << QStringList{"  3% 10% 99%"} << QStringList{"Extracting: 3%"}
                                               << QList<double>{0.03} << "";
        // A chunk with a name but no percentage makes no report, yet its name is remembered and
        // appears with the 7% that follows.
        QTest::newRow("name without percentage") << QStringList{"- Game/a.txt", " 7%"}
                                                 << QStringList{"-", "Extracting: a.txt - 7%"} << QList<double>{0.07} << "a.txt";
        QTest::newRow("leading zeros") << QStringList{"007%"} << QStringList{"Extracting: 7%"} << QList<double>{0.07} << "";
        QTest::newRow("hundred and above") << QStringList{"100%", "250%"} << QStringList{"Extracting: 100%", "Extracting: 250%"}
                                           << QList<double>{1.0, 2.5} << "";
        // A dash with nothing after it on its line gives no name. The search goes on and finds
        // b.bin after the next dash.
        QTest::newRow("dash at a line end") << QStringList{"5% - \n x - Game/b.bin"} << QStringList{"Extracting: 5%"}
                                            << QList<double>{0.05} << "b.bin";
        // With several redraws in one chunk the first percentage and the first name win: 12% and
        // a.img, not 13% and b.img.
        QTest::newRow("two redraws in one chunk, backspaces")
            << QStringList{erase + " 12% 3 - Game/models/a.img" + erase + " 13% 4 - Game/models/b.img"}
            << QStringList{"Extracting: 12%"} << QList<double>{0.12} << "a.img";
        QTest::newRow("carriage-return redraws")
            << QStringList{"\r 12% 3 - Game\\x y.dat\r 13% 4 - Game\\z.dat", "\r 14% 5 - Game\\w.dat"}
            << QStringList{"Extracting: 12%", "Extracting: x y.dat - 14%"} << QList<double>{0.12, 0.14} << "w.dat";
        QTest::newRow("diacritics and symbols") << QStringList{"1% - Jocuri/ăîșț & 100%^.txt", "2%"}
                                                << QStringList{"Extracting: 1%", "Extracting: ăîșț & 100%^.txt - 2%"}
                                                << QList<double>{0.01, 0.02} << "ăîșț & 100%^.txt";
    }
    void sevenZipChunksGiveProgressAndFileNames()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, statuses);
        QFETCH(QList<double>, fractions);
        QFETCH(QString, lastFile);
        // One reader serves all chunks of a row, since the file name has to carry over from one
        // chunk to the next.
        SevenZipProgressReader reader;
        QList<double> seen;
        for (int i = 0; i < chunks.size(); ++i) {
            const auto report = reader.handleChunk(chunks[i]);
            // A silent chunk adds nothing to the fractions seen, so that column can be shorter
            // than the other two, while chunks and statuses need equal lengths.
            if (statuses[i] == "-") {
                QVERIFY(!report);
                continue;
            }
            QVERIFY(report);
            QCOMPARE(report->status, statuses[i]);
            seen << report->fraction;
        }
        QCOMPARE(seen, fractions);
        QCOMPARE(reader.currentFile(), lastFile);
    }
};

// Supplies a main() that creates no application object, which is enough for code that needs no
// event loop. The .moc file is included after it because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_APPLESS_MAIN(TextsAndFiguresTest)
#include "test_texts_and_figures.moc"
