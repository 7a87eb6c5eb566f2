// The installer window as the player sees it: QML rendered offscreen from the real state.
#include "app/window_setup.h"
#include "installer/display_text.h"
#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"
#include "support/screen_fixture.h"
#include "support/scripted_services.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML module needs this import to be linked in and registered. The macro has
// to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using Fields = DownloaderWidgetState::Fields;

namespace {
// The emoji are written as code points, so the expected text does not depend on how an editor
// saves them. The desktop sign is followed by U+FE0F, which asks for its emoji form and is part of
// the comparison.
const QString Welcome = QString::fromUtf16(
    u"Acest program o să-ți instaleze automat jocul complet într-un folder numit \U0001F4C1SAMP Zelvar.\n"
    u"Pentru început, selectează locația, de ex.: pe \U0001F5A5\uFE0FDesktop");
}

// Tests change the state or send real key and mouse events, then read the items by object name.
// init() opens a new window for each test and cleanup() closes it, so no banner or field carries
// over from one test to the next.
class ScreenTest : public QObject {
    Q_OBJECT
    ScreenFixture screen;
    // Shared with the services given to the window: a test queues replies here before the dialog
    // opens, and reads afterwards which titles were asked for.
    std::shared_ptr<ScriptedFolderPicker> picker;
    // Handed to the services as a plain pointer, so it has to outlive the window; as a member of
    // the test class it does.
    ScriptedRegistry registry;
    // init() does not set this back to zero. A second test that presses the close button would
    // have to compare with the count before its press.
    int closeCalls = 0;

    // Waits for the screen to settle after the change, so the caller can read the items at once. A
    // failed QVERIFY in here returns from this helper and not from the calling test, which goes on
    // with the failure recorded.
    void set(const std::function<void(Fields &)> &assign)
    {
        screen.state->setState(assign);
        QVERIFY(screen.settle());
    }

private slots:
    // Runs once, inside qExec(), by which time QtTest has put its own message handler in place.
    // Installing from main() before that call would reverse the order.
    void initTestCase()
    {
        // After the test's own message handler: the program's messages reach the details too.
        run_details::install();
    }

    void init()
    {
        // A new picker for each test keeps the title counts and queued replies apart.
        picker = std::make_shared<ScriptedFolderPicker>();
        InstallerServices services = InstallerServices::programDefaults();
        // A loopback address where no server is expected: a run fails at the link lookup without
        // reaching the network.
        services.install.sharePageUrl = QStringLiteral("http://127.0.0.1:9/none");
        services.folderPicker = picker;
        services.install.registry = &registry;
        // Replaces the real action, which would end the test program.
        services.closeApplication = [this] { ++closeCalls; };
        // A failure in init() makes QtTest skip the test function, so no test works on a window
        // that did not open.
        QVERIFY(screen.open(services));
    }
    void cleanup() { screen.close(); }

    void windowHasItsOptionsAndDarkFrame()
    {
        applyWindowOptions(screen.window);
        QCOMPARE(screen.window->size(), QSize(600, 490));
        QCOMPARE(screen.window->minimumSize(), QSize(600, 490));
        QCOMPARE(screen.window->maximumSize(), QSize(1200, 1200));
        QCOMPARE(screen.window->title(), "Modpack Zelvar Installer by Travenor");
        // The colour is written as ARGB, so E4 is the alpha: the window itself is slightly
        // see-through.
        QCOMPARE(screen.window->color().rgba(), 0xE4222121u);
        // The welcome banner is up after opening; it goes first, so that the picture shows the
        // page alone.
        screen.state->_removeOverlay();
        // The mask in the comparisons below drops the alpha byte, leaving red, green and blue.
        const QImage frame = screen.window->grabWindow();
        QCOMPARE(frame.pixel(0, 0) & 0xFFFFFF, 0x1E1E1Eu);  // page background in the rounded corner
        QCOMPARE(frame.pixel(30, 30) & 0xFFFFFF, 0x1B1A1Au); // the panel
        const QQuickItem *widget = screen.item("downloaderWidget");
        // The widget keeps 16 free on each side, which is where the 600 - 32 = 568 below comes
        // from.
        QCOMPARE(widget->mapToScene(QPointF(0, 0)), QPointF(16, 16));
        QCOMPARE(widget->width(), 600 - 32.0);
    }

    void raisedButtonsDefaultToTheThemeStyle()
    {
        // The button is created on its own, outside the window, so no page sets its properties and
        // the defaults show.
        QQmlComponent component(screen.engine.get());
        // Inline QML needs a URL as the base for whatever it refers to; this one places it beside
        // the module's own files.
        component.setData("import Zelvar\nRaisedButton { text: \"x\" }", QUrl("qrc:/Zelvar/test.qml"));
        // The object has no parent, so the pointer owns it. A failed creation gives null, and the
        // check below then prints the QML errors.
        std::unique_ptr<QObject> button(component.create());
        QVERIFY2(button, qPrintable(component.errorString()));
        QCOMPARE(button->property("backgroundColor").value<QColor>().rgba(), 0xFF007AFFu);
        // Alpha 66 is 102 of 255, so the label is drawn at 40 percent.
        QCOMPARE(button->property("foregroundColor").value<QColor>().rgba(), 0x66FFFCFCu);
        QCOMPARE(button->property("cornerRadius").toReal(), 8.0);
        QCOMPARE(button->property("leftPadding").toReal(), 24.0);
        QCOMPARE(button->property("rightPadding").toReal(), 24.0);
        QCOMPARE(button->property("topPadding").toReal(), 12.0);
        QCOMPARE(button->property("bottomPadding").toReal(), 12.0);
    }

    void welcomeShowsOnceAfterTheFirstFrame()
    {
        QVERIFY(screen.state->overlayEntry());
        QCOMPARE(screen.state->overlayEntry()->message, Welcome);
        QCOMPARE(screen.state->overlayEntry()->color.rgba(), 0xFF005E9Eu);
        // The message holds no install path to set apart, so the plain text item shows it, and
        // that is the item read below.
        QVERIFY(!screen.state->overlayEntry()->pathLayout);
        QVERIFY(screen.shows("bannerPlainText"));
        // Its two lines stay two at the window's starting size: none is broken.
        QCOMPARE(screen.item("bannerPlainText")->property("lineCount").toInt(), 2);
        // The font may shrink to keep the two lines whole, but not below 12 pixels.
        QVERIFY(screen.item("bannerPlainText")->property("font").value<QFont>().pixelSize() >= 12);
        screen.screenshot("01-welcome");
        // A long line of an error still wraps, at the normal size.
        screen.state->_showError("Error: " + QString("a long failure text ").repeated(12));
        QVERIFY(screen.settle());
        QVERIFY(screen.item("bannerPlainText")->property("lineCount").toInt() > 2);
        QCOMPARE(screen.item("bannerPlainText")->property("font").value<QFont>().pixelSize(), 14);
        // Created after the banners above were shown, so its count covers just the changes that
        // follow.
        QSignalSpy shown(screen.state, &DownloaderWidgetState::bannerShown);
        screen.state->_removeOverlay();
        // Changes of state lead to new frames; none of them may bring the welcome text back.
        for (int i = 0; i < 3; ++i)
            set([i](Fields &f) { f.progress = i; });
        QCOMPARE(shown.count(), 0);
        QVERIFY(!screen.state->overlayEntry());
    }

    void freshScreenShowsTheSetupCardWithoutALocation()
    {
        QVERIFY(screen.shows("setupCard"));
        QCOMPARE(screen.text("folderBoxText"), "Selectează locația unde instalezi Zelvar");
        QVERIFY(!screen.shows("selectedLocation"));
        QVERIFY(!screen.shows("hint"));
        auto *button = screen.item("downloadButton");
        // The colour components are rounded when stored, so one half is compared with a small
        // tolerance.
        QVERIFY(qAbs(button->property("backgroundColor").value<QColor>().alphaF() - 0.5) < 0.01);
        // Dimmed, it still answers: the run itself says a folder is missing.
        screen.pressOn(button);
        QVERIFY(screen.state->overlayEntry());
        QCOMPARE(screen.state->overlayEntry()->message, "Selectează prima oară locația unde să salvezi Zelvar");
        QCOMPARE(screen.state->overlayEntry()->color.rgba(), 0xFFB91C1Cu);
        // The refusal comes before the run changes anything: the status stays empty and no
        // download is marked as begun.
        QCOMPARE(screen.state->status(), QString());
        QVERIFY(!screen.state->isDownloading());
    }

    void keyboardReachesAndActivatesTheControls()
    {
        auto *chooser = screen.item("folderChooser");
        auto *button = screen.item("downloadButton");
        // Focus is placed by hand, so that the Tab below starts from a known control.
        chooser->forceActiveFocus();
        QTest::keyClick(screen.window, Qt::Key_Tab);
        QVERIFY(button->hasActiveFocus());
        // The banner is removed before each key press, so that one found afterwards must come from
        // that key.
        screen.state->_removeOverlay();
        QTest::keyClick(screen.window, Qt::Key_Return);
        QVERIFY(screen.state->overlayEntry()); // the run's own answer: no folder yet
        QCOMPARE(screen.state->overlayEntry()->message, "Selectează prima oară locația unde să salvezi Zelvar");
        screen.state->_removeOverlay();
        QTest::keyClick(screen.window, Qt::Key_Space);
        QVERIFY(screen.state->overlayEntry());
        QTest::keyClick(screen.window, Qt::Key_Backtab);
        QVERIFY(chooser->hasActiveFocus());
        QTest::keyClick(screen.window, Qt::Key_Space);
        // The dialog's titles are recorded, so one title means that Space opened it exactly once.
        QCOMPARE(picker->titles.size(), size_t(1));
    }

    void choosingAFolderFillsTheSetupCard()
    {
        picker->replies.push_back({QStringLiteral("/home/ana/Jocuri/GTA"), std::nullopt});
        screen.pressOn(screen.item("folderChooser"));
        QVERIFY(screen.settle());
        QCOMPARE(picker->titles.size(), size_t(1));
        QCOMPARE(picker->titles[0], "Selectează locația unde instalezi Zelvar");
        // The status names the last component alone, while the box and the line below it show the
        // path.
        QCOMPARE(screen.state->status(), "Directory selected: GTA");
        // The base has 20 units and the folder name adds 12, so the 32 stay under the limit of 40
        // and show whole.
        QCOMPARE(screen.text("folderBoxText"), "/home/ana/Jocuri/GTA/SAMP Zelvar");
        QVERIFY(screen.shows("selectedLocation"));
        // The line goes by components and not by length: "/", home, ana, Jocuri and GTA are five,
        // so the last three stay behind "...".
        QCOMPARE(screen.text("selectedLocationText"), ".../ana/Jocuri/GTA/SAMP Zelvar");
        QCOMPARE(screen.text("hint"), "Acum dă pe \"Descarcă Modpack Zelvar\" pentru a descărca jocul complet");
        // With a folder chosen the button is fully opaque, where it was at half alpha before.
        QCOMPARE(screen.item("downloadButton")->property("backgroundColor").value<QColor>().rgba(), 0xFF059669u);
        QCOMPARE(screen.state->overlayEntry()->message, "Locația a fost selectată, acum poți să-l descarci");
        QCOMPARE(screen.state->overlayEntry()->color.rgba(), 0xFF065F46u);
        screen.screenshot("02-setup-with-folder");

        // Keyboard: Tab reaches the folder box, Enter opens the dialog again; a cancel changes nothing.
        screen.item("folderChooser")->forceActiveFocus();
        QTest::keyClick(screen.window, Qt::Key_Return);
        // The single queued reply is used up, so this second opening brings no folder and the
        // earlier choice must stay.
        QCOMPARE(picker->titles.size(), size_t(2));
        QCOMPARE(screen.state->selectedDirectory(), "/home/ana/Jocuri/GTA");
        QCOMPARE(screen.item("folderChooser")->property("activeFocusOnTab").toBool(), true);
    }

    void progressCardFollowsTheState_data()
    {
        QTest::addColumn<bool>("downloading");
        QTest::addColumn<bool>("extracting");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("pill");   // empty: no percentage pill
        QTest::addColumn<QString>("speed");  // empty: no speed pill
        QTest::addColumn<QString>("time");
        // The full bar is 432 wide, so each row expects 432 times its progress; at 0.4253 that is
        // about 183.7.
        QTest::addColumn<double>("barWidth");
        const QString dl = "Se descarcă SAMP cu Modpack Zelvar...";
        const QString ex = "Se extrage SAMP cu Modpack Zelvar...";
        QTest::newRow("starting") << true << false << 0.0 << "Starting download..." << dl << "0.0%" << "" << "" << 0.0;
        // The status text carries the details by line: the amount first, then the speed, then the
        // time left. A missing line leaves its item empty. The percentage comes from progress and
        // not from the text, 0.4253 giving 42.5%.
        QTest::newRow("two lines") << true << false << 0.4253 << "42.5 MB descărcat / 100.0 MB\nViteză descărcare: 21.25 MB/s"
                                   << dl << "42.5%" << "Viteză descărcare: 21.25 MB/s" << "" << 432 * 0.4253;
        QTest::newRow("three lines") << true << false << 0.95
                                     << "95.0 MB descărcat / 100.0 MB\nViteză descărcare: 5.00 MB/s\nTimp estimat rămas: 0 min 1s"
                                     << dl << "95.0%" << "Viteză descărcare: 5.00 MB/s" << "Timp estimat rămas: 0 min 1s"
                                     << 432 * 0.95;
        QTest::newRow("reconnecting") << true << false << 0.3 << texts::reconnecting(2, 5) << dl << "30.0%" << "" << ""
                                      << 432 * 0.3;
        QTest::newRow("extracting") << false << true << 0.46 << "Extracting: gta3.img - 46%" << ex << "" << "" << "" << 432 * 0.46;
        // With both flags set the card shows the extraction, so the percentage pill stays away.
        QTest::newRow("both flags") << true << true << 0.1 << "Extracting: 10%" << ex << "" << "" << "" << 432 * 0.1;
        // The success text alone does not bring the success card: while a flag is still set, the
        // progress card remains.
        QTest::newRow("success text with a flag") << false << true << 1.0 << texts::Success << ex
                                                  << "" << "" << "" << 432.0;
    }
    void progressCardFollowsTheState()
    {
        QFETCH(bool, downloading);
        QFETCH(bool, extracting);
        QFETCH(double, progress);
        QFETCH(QString, status);
        QFETCH(QString, title);
        QFETCH(QString, pill);
        QFETCH(QString, speed);
        QFETCH(QString, time);
        QFETCH(double, barWidth);
        set([&](Fields &f) {
            f.isDownloading = downloading;
            f.isExtracting = extracting;
            f.progress = progress;
            f.status = status;
        });
        QVERIFY(screen.shows("progressCard"));
        QCOMPARE(screen.text("phaseTitle"), title);
        QCOMPARE(screen.shows("percentPill"), !pill.isEmpty());
        if (!pill.isEmpty())
            QCOMPARE(screen.text("percentPill"), pill);
        QCOMPARE(screen.shows("stripe"), extracting);
        // The two phases use different items. Extraction shows the whole status in one, while a
        // download splits it by line over several.
        if (extracting) {
            QCOMPARE(screen.text("extractionStatus"), status);
            QVERIFY(!screen.shows("downloadInfo"));
        } else {
            // section() with 0 and 0 takes the text up to the first line break, or the whole text
            // where there is none.
            QCOMPARE(screen.text("downloadInfo"), status.section('\n', 0, 0));
            QVERIFY(!screen.item("downloadInfo")->property("truncated").toBool()); // the reconnect notice too
            QCOMPARE(screen.shows("speedPill"), !speed.isEmpty());
            // The text is compared even when the pill is hidden, so a speed from an earlier status
            // cannot linger in it.
            QCOMPARE(screen.text("speedPill"), speed);
            QCOMPARE(screen.text("timeRemaining"), time);
        }
        // The bar may take a moment to reach its new width, so it is polled for up to two seconds.
        QTRY_COMPARE_WITH_TIMEOUT(screen.item("progressBar")->width(), barWidth, 2000);
        // The row's name is part of the picture's name, so the rows do not overwrite one another.
        screen.screenshot(QStringLiteral("03-progress-") + QTest::currentDataTag());
    }

    void successCardNeedsTheExactText()
    {
        set([](Fields &f) { f.status = texts::Success.chopped(1); });
        // The text is one character short of the success text, so the match has to be exact and
        // not by its beginning.
        QVERIFY(screen.shows("setupCard"));
        set([](Fields &f) { f.status = "Extraction complete!"; });
        QVERIFY(screen.shows("setupCard"));
        set([](Fields &f) {
            // Neither phase flag is set in this window, which together with the exact text brings
            // the success card.
            f.status = texts::Success;
            f.progress = 1;
        });
        QVERIFY(screen.shows("successCard"));
        QCOMPARE(screen.text("successText"), texts::Success);
        QCOMPARE(screen.item("openSampButton")->width(), 432.0);
        // The raised buttons are drawn over their whole height, the label 12 from the drawn edges.
        const QImage frame = screen.window->grabWindow();
        // The colours here are plain RGB without alpha, like the masked pixels they are compared
        // with.
        for (const auto &[name, colour] : {std::pair{"openSampButton", 0x2563EBu}, std::pair{"closeButton", 0x960705u}}) {
            QQuickItem *button = screen.item(name);
            const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
            const int middle = int(box.center().x());
            QCOMPARE(box.height(), 48.0);
            // The focused one (the client's, once the card shows) has its white focus ring at its edge.
            const QRgb edge = button->hasActiveFocus() ? 0xFFFFFFu : colour;
            // Of the two, the client's button holds the focus, so Enter on this card would start
            // the game and not close the program.
            QCOMPARE(button->hasActiveFocus(), QString(name) == "openSampButton");
            // One row is just inside the top edge and one just inside the bottom. A button drawn
            // smaller than its item would show the card's colour at these points.
            for (int y : {int(box.top()) + 1, int(box.bottom()) - 2})
                QVERIFY2((frame.pixel(middle - 120, y) & 0xFFFFFF) == edge,
                         qPrintable(QStringLiteral("%1 at y %2: %3").arg(name).arg(y).arg(frame.pixel(middle - 120, y), 0, 16)));
            QCOMPARE(frame.pixel(middle - 120, int(box.top()) - 2) & 0xFFFFFF, 0x2D2D2Du); // the card, just above
            const auto *content = button->property("contentItem").value<QQuickItem *>();
            QCOMPARE(content->y(), 12.0);
            // 12 above and 12 below leave 24 of the 48 for the content.
            QCOMPARE(button->height() - content->y() - content->height(), 12.0);
        }
        QCOMPARE(screen.text("closeButton"), "închide aplicația");
        auto *icon = screen.item("sampIcon");
        // The width must also be above zero, or an icon that failed to load would pass the size
        // limit.
        QVERIFY(icon->width() <= 20 && icon->height() <= 20 && icon->width() > 0);
        screen.state->_showPersistentMessage("SAMP cu Zelvar a fost instalat în locația: C:\\Jocuri\\SAMP Zelvar",
                                             QColor::fromRgba(0xFF005E9E));
        QVERIFY(screen.settle());
        // The message is split at the path: the words before it, the path itself and the words
        // after it have an item each. Nothing follows the path here, so the last of them stays
        // hidden.
        QCOMPARE(screen.text("bannerTextBefore"), "SAMP cu Zelvar a fost instalat în locația: ");
        QCOMPARE(screen.text("bannerPath"), "C:\\Jocuri\\SAMP Zelvar");
        QVERIFY(screen.shows("bannerPath"));
        QVERIFY(!screen.shows("bannerTextAfter"));
        screen.screenshot("04-success");
        screen.pressOn(screen.item("closeButton"));
        // The count shows that the button reached the injected close action, once.
        QCOMPARE(closeCalls, 1);
    }

    void bannerSitsAboveThePageAndGoesOnAPressElsewhere()
    {
        screen.state->_showPersistentMessage("După dezarhivare poți deschide SAMP-ul din locația: /home/ana/SAMP Zelvar\nși apoi joacă",
                                             QColor::fromRgba(0xFF965A26));
        QVERIFY(screen.settle());
        auto *banner = screen.item("messageBanner");
        QVERIFY(banner);
        const QRectF box = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height()));
        // The banner keeps the same 16 from the window's edges as the page does, and is placed
        // against the bottom.
        QCOMPARE(box.left(), 16.0);
        QCOMPARE(box.right(), 600 - 16.0);
        QCOMPARE(box.bottom(), 490 - 16.0);
        // The path ends at the line break, and the break itself belongs to neither part.
        QCOMPARE(screen.text("bannerTextAfter"), "și apoi joacă");
        screen.screenshot("05-banner-path-layout");

        // The press inside comes first: had it removed the banner, the press elsewhere would prove
        // nothing.
        screen.pressOn(screen.item("bannerBox"));
        QVERIFY(screen.state->overlayEntry()); // a press on the banner leaves it
        screen.pressAt(QPoint(40, 40));         // an empty part of the screen
        QVERIFY(!screen.state->overlayEntry());
        QVERIFY(screen.settle());
        // The state drops the entry at once, but its item goes when the screen has settled, so the
        // two are checked apart.
        QVERIFY(!screen.item("messageBanner"));
    }

    void aPressOnTheDownloadButtonRemovesTheBannerAndStillActs()
    {
        picker->replies.push_back({QStringLiteral("/nonexistent-base"), std::nullopt});
        // Choosing a folder puts up the confirmation banner, which gives the press below something
        // to remove, and lets the run get past the check for a folder.
        screen.state->_selectDirectory();
        QVERIFY(screen.settle());
        QList<bool> bannerUp; // at each change of the banner layer
        // The lambda writes to a local list, so the connection must not outlive this function.
        auto watch = connect(screen.state, &DownloaderWidgetState::overlayChanged, this,
                             [&] { bannerUp << (screen.state->overlayEntry() != nullptr); });
        // The guard disconnects on every way out, including the early return of a failed
        // comparison.
        auto unwatch = qScopeGuard([&] { disconnect(watch); });
        QSignalSpy ended(screen.state, &DownloaderWidgetState::runEnded);
        // The share page does not answer here: the run starts, then reports the lookup's failure.
        screen.pressOn(screen.item("downloadButton"));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        // The first recorded change must be a removal. The default of true makes the check fail if
        // no change was recorded.
        QCOMPARE(bannerUp.value(0, true), false); // the press took the confirmation away first
        // Polled separately, so the test does not rely on the field being cleared by the time
        // runEnded arrives.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.state->fields().runUnderway, 10000);
        QCOMPARE(screen.state->status(), "Failed to get download link");
        QVERIFY(screen.state->overlayEntry()->message.startsWith("Failed to get direct download link: "));
        QVERIFY(screen.settle());
        screen.screenshot("06-error-banner");
    }

    // A failed run's banner ends with a line that copies the run's details; the banner stays.
    void aFailedRunsDetailsAreCopied()
    {
        picker->replies.push_back({QStringLiteral("/nonexistent-base"), std::nullopt});
        screen.state->_selectDirectory();
        QVERIFY(screen.settle());
        QSignalSpy ended(screen.state, &DownloaderWidgetState::runEnded);
        screen.pressOn(screen.item("downloadButton")); // the share page does not answer here
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QVERIFY(screen.settle());
        QVERIFY(screen.shows("bannerDetails"));
        QCOMPARE(screen.text("bannerDetails"), texts::CopyDetails);
        // Emptied first, so that the text read below can only come from the press.
        QGuiApplication::clipboard()->clear();
        screen.pressOn(screen.item("bannerDetails"));
        QVERIFY(screen.settle());
        const QString copied = QGuiApplication::clipboard()->text();
        // Both ends of the run must be in the copy: the program's line from the start, and the
        // outcome with the kind of failure and the text that the banner showed.
        QVERIFY2(copied.contains("run: Zelvar Installer 1.0.0 on ") && copied.contains("run: run ended: no link; failure kind: connection; Failed to get direct download link: "),
                 qPrintable(copied));
        QVERIFY(screen.shows("messageBanner")); // still there
        // The line's own label changes to confirm the copy, in place of a new banner.
        QCOMPARE(screen.text("bannerDetails"), texts::DetailsCopied);
        screen.screenshot("06b-details-copied");
    }

    // The folder box keeps its hand pointer under the press-elsewhere rule, and a box text of
    // up to 40 units shows whole.
    void folderBoxPointerAndWholeText()
    {
        QQuickItem *box = screen.item("folderChooser");
        // The window's content starts at the scene's origin, so scene coordinates serve as the
        // mouse position.
        const QPoint centre = box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint();
        QTest::mouseMove(screen.window, centre);
        // The cursor follows once the move has been handled, so it is waited for and not read at
        // once.
        QVERIFY(QTest::qWaitFor([&] { return screen.window->cursor().shape() == Qt::PointingHandCursor; }, 2000));
        QTest::mouseMove(screen.window, QPoint(40, 40));
        QVERIFY(QTest::qWaitFor([&] { return screen.window->cursor().shape() == Qt::ArrowCursor; }, 2000));

        // 40 units with "/SAMP Zelvar": a real folder, and the widest letters there are.
        for (const QString base : {"/JOCURI/GTA SAN ANDREAS/MODS", "/WWWWWWWWWWWWWWWWWWWWWWWWWWW"}) {
            set([&](Fields &f) { f.selectedDirectory = base; });
            // Each base has 28 units and "/SAMP Zelvar" adds 12, which is exactly the limit. Equal
            // length does not mean equal width, so the row of W tests the room in the box.
            QCOMPARE(screen.text("folderBoxText").size(), 40);
            QCOMPARE(screen.text("folderBoxText"), base + "/SAMP Zelvar");
            QVERIFY(!screen.item("folderBoxText")->property("truncated").toBool());
            screen.screenshot("07-long-folder-text-" + QString(base.contains('J') ? "real" : "widest"));
        }
    }

    void downloadButtonContentIsCentred()
    {
        set([](Fields &f) { f.selectedDirectory = "/home/ana"; });
        // The folder is set first, so the button is measured in its normal look and not dimmed.
        QQuickItem *button = screen.item("downloadButton");
        QQuickItem *content = screen.item("downloadButtonContent");
        QVERIFY(button && content);
        const QRectF b = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        const QRectF c = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
        // Half a pixel is allowed, since centring an odd width in an even one cannot come out
        // whole.
        QVERIFY2(qAbs(b.center().x() - c.center().x()) <= 0.5, qPrintable(QString::number(c.center().x() - b.center().x())));
    }

    void aLongExtractionLineShowsWhole()
    {
        // The text has 12 + 4 * 26 + 15 = 131 characters, and its long name has no space to break
        // at.
        const QString status = "Extracting: " + QString("modloader_Zelvar_textures_").repeated(4) + "final.txd - 42%";
        set([&](Fields &f) {
            f.isExtracting = true;
            f.progress = 0.42;
            f.status = status;
        });
        QQuickItem *line = screen.item("extractionStatus");
        QCOMPARE(line->property("text").toString(), status);
        QVERIFY(!line->property("truncated").toBool());
        // More than one line shows that the text was wrapped, where the check above rules out that
        // it was cut.
        QVERIFY(line->property("lineCount").toInt() > 1);
        screen.screenshot("08-long-extraction-line");
    }

    // Outside text is shown as text: markup stays literal (plain text: no image is fetched, no
    // tag is read).
    void outsideTextStaysText()
    {
        const QString markup = QStringLiteral("Error: <img src='http://127.0.0.1:9/x.png'><b>X</b>");
        screen.state->_showError(markup);
        QVERIFY(screen.settle());
        // Read as rich text, the tags would vanish and the image would be requested; here the
        // shown text must equal the input.
        QCOMPARE(screen.text("bannerPlainText"), markup);
        QCOMPARE(screen.item("bannerPlainText")->property("textFormat").toInt(), int(Qt::PlainText));
        for (const char *name : {"downloadInfo", "timeRemaining", "extractionStatus"}) {
            set([&](Fields &f) {
                // The phase is chosen to suit the item: extractionStatus belongs to an extraction,
                // the other two to a download.
                f.isDownloading = QByteArray(name) != "extractionStatus";
                f.isExtracting = !f.isDownloading;
                f.status = markup;
            });
            QCOMPARE(screen.item(name)->property("textFormat").toInt(), int(Qt::PlainText));
        }
        screen.screenshot("09-markup-as-text");
    }

    // A long failure is cut to the room below the card, by the lines it takes when drawn: the
    // download button it tells the player to press stays in sight and takes a real click; the
    // count of the lines left out and the last line, what to do next, stay.
    void longFailureTextsAreCutToFit()
    {
        picker->replies.push_back({QStringLiteral("/nonexistent-base"), std::nullopt});
        // With a folder chosen, the setup card is at its full height with the line and the hint,
        // which leaves the banner less room.
        screen.state->_selectDirectory();
        QVERIFY(screen.settle());
        QQuickItem *button = screen.item("downloadButton");
        // Looked up anew on each call, because a new message may bring a new banner item. Both
        // edges are in scene coordinates, and touching still counts as clear.
        auto clearOfTheButton = [&] {
            const qreal bannerTop = screen.item("bannerBox")->mapToScene(QPointF(0, 0)).y();
            const qreal buttonBottom = button->mapToScene(QPointF(0, button->height())).y();
            return bannerTop >= buttonBottom;
        };
        // The longest there is: a broken archive, with 7-Zip's own reasons.
        const QString broken =
            "Error: Exception: Error extracting file: 7-Zip extraction failed: \n"
            "ERROR: /home/ana/Jocuri/GTA/downloads/modpack Zelvar.7z\n"
            "/home/ana/Jocuri/GTA/downloads/modpack Zelvar.7z\n"
            "Open ERROR: Cannot open the file as [7z] archive\n\nERRORS:\nHeaders Error\n"
            "Unexpected end of archive\nThere are some data after the end of the payload data"
            + texts::BrokenArchiveRemoved;
        QStringList many;
        for (int i = 0; i < 3000; ++i)
            many << QStringLiteral("ERROR: refused link number %1").arg(i);
        const QString lastOfMany = "Error: " + many.join('\n');
        // Three shapes of long text: some lines with a closing advice, thousands of lines, and a
        // single line with no break at all.
        for (const QString &failure : {broken, lastOfMany, "Error: " + QString("x").repeated(5000)}) {
            screen.state->_showError(failure);
            QVERIFY(screen.settle());
            const QString shown = screen.text("bannerPlainText");
            QVERIFY2(clearOfTheButton(), qPrintable(shown));
            if (failure == broken) {
                // mid(1) leaves out the constant's first character, so the shown ending is
                // compared from its second one on.
                QVERIFY2(shown.endsWith(texts::BrokenArchiveRemoved.mid(1)), qPrintable(shown));
                // 7-Zip's seven lines (its blank one does not count) are left out, and counted.
                QVERIFY2(shown.contains("\n… (încă 7 rânduri)\n"), qPrintable(shown));
                screen.screenshot("10-long-failure");
            } else if (failure == lastOfMany) {
                // Numbering starts at 0, so 2999 is the last of the 3000 lines and must survive
                // the cut.
                QVERIFY2(shown.endsWith(" rânduri)\nERROR: refused link number 2999"), qPrintable(shown));
            } else {
                // There is no line to leave out here, so the cut falls inside the text and an
                // ellipsis marks it.
                QVERIFY2(shown.endsWith(u'…') && shown.size() < 600, qPrintable(shown));
            }
        }
        // The same at a taller window: more of the text shows, still clear of the button.
        screen.window->resize(600, 700);
        screen.state->_showError(broken);
        QVERIFY(screen.settle());
        QVERIFY(clearOfTheButton());
        // Back to the starting size, where the room is smallest, before the button is pressed.
        screen.window->resize(600, 490);
        // Shown again so that the text is cut for the smaller window and not left as it was for
        // the taller one.
        screen.state->_showError(broken);
        QVERIFY(screen.settle());

        // A real click on the button: it takes the banner away and starts a run.
        QSignalSpy ended(screen.state, &DownloaderWidgetState::runEnded);
        screen.pressOn(button);
        // A run that ends is proof that the click reached the button and was not caught by the
        // banner.
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    }

    void teardownTakesTheBannerAway()
    {
        // A QPointer turns null when its object is deleted, so it can be tested after the
        // teardown.
        QPointer<BannerEntry> banner = screen.state->overlayEntry();
        QVERIFY(banner);
        // cleanup() will call close() once more after this test, so closing a window that is
        // already closed has to be harmless.
        screen.close();
        // Objects given to deleteLater() go when the event loop next handles them. None is running
        // here, so these deletions are carried out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!banner);
    }
};

int main(int argc, char **argv)
{
    // Created before the test object and destroyed after it, because the fixture's window and
    // engine need a living application.
    QApplication app(argc, argv);
    ScreenTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_screen.moc"
