// The state object alone: mutation step and redraw coalescing, banner rules, folder choice
// and the run's guards.
#include "installer/downloader_widget_state.h"
#include "support/scripted_services.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using Fields = DownloaderWidgetState::Fields;

// Exercises the installer's state object and its run indicator feed without a window, a real
// dialog or a working download. Most slots build a fresh state from scripted services, attach it
// where banners are involved, call its underscore methods as the screen would, then read back
// status, banner and signal counts. Qt Test runs the slots on one instance, so the registry and
// the screen item are shared between them, while the state is local to each slot. Redraws arrive
// through the event loop, so a test has to process events before counting them. A slot with a
// _data twin runs once for each row.
class InstallerStateTest : public QObject {
    Q_OBJECT
    std::shared_ptr<ScriptedFolderPicker> picker;
    // Handed over by address, so it must outlive the states; as a member it does, because they are
    // locals of the slots.
    ScriptedRegistry registry;
    QQuickItem screenItem; // mounts the state like the real screen, without a window

    // Each call replaces the picker member, so a test must build its state first and queue replies
    // afterwards. A reply queued earlier would sit in the previous picker, which the new state
    // never asks. The clock always returns zero, so results cannot depend on the time of day.
    InstallerServices services()
    {
        picker = std::make_shared<ScriptedFolderPicker>();
        InstallerServices s;
        s.install.sharePageUrl = QStringLiteral("http://127.0.0.1:9/none");
        s.folderPicker = picker;
        s.install.registry = &registry;
        s.install.clock = [] { return std::int64_t(0); };
        return s;
    }

private slots:
    // What the desktop shows of a run (the taskbar button, the PC kept awake, attention at the
    // end), from the run's events. Each row: the events, one letter a call, and what follows.
    //   s start   w waiting (lookup, reconnect)   d<n> download at n %   x<n> extraction at n %
    //   o ended well   f ended badly   c cancelled   k cleared (a press or folder choice)
    void runIndicatorFollowsTheRun_data()
    {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("calls");
        // Only changes are expected as calls. The w after s adds nothing because progress is
        // already indeterminate, and d0 does not leave that state. d42.04 is 0.4204, still 0.420
        // at three decimals, so it is dropped as a repeat. Extraction restarts the bar, so x0 does
        // appear, as 0.000 after 1.000.
        QTest::newRow("a whole install")
            << "s w d0 d42 d42.04 d100 x0 x50 x100 o"
            << QStringList{"awake on", "progress indeterminate", "progress normal 0.420", "progress normal 1.000",
                           "progress normal 0.000", "progress normal 0.500", "progress normal 1.000", "awake off",
                           "progress none", "attention"};
        // A failure releases the wake lock first but leaves the error mark in place; only k
        // removes it.
        QTest::newRow("a reconnect, then a failure that stays until the next press")
            << "s d10 w d11 f k"
            << QStringList{"awake on", "progress indeterminate", "progress normal 0.100", "progress indeterminate",
                           "progress normal 0.110", "awake off", "progress error", "attention", "progress none"};
        // The end of a good run has already cleared progress, so k must not send a second
        // "progress none".
        QTest::newRow("a folder choice after a success changes nothing")
            << "s x100 o k" << QStringList{"awake on", "progress indeterminate", "progress normal 1.000", "awake off",
                                           "progress none", "attention"};
        QTest::newRow("closed mid-run: released, no attention")
            << "s d30 c" << QStringList{"awake on", "progress indeterminate", "progress normal 0.300", "awake off",
                                        "progress none"};
        // The new start goes straight from the error mark to indeterminate, with no "progress
        // none" between them.
        QTest::newRow("a second run after a failure")
            << "s f s d5" << QStringList{"awake on", "progress indeterminate", "awake off", "progress error", "attention",
                                         "awake on", "progress indeterminate", "progress normal 0.050"};
    }
    // Replays one row's letters against the feed and compares the full ordered list of calls, so
    // an extra, missing or reordered call fails the row.
    void runIndicatorFollowsTheRun()
    {
        QFETCH(QString, events);
        QFETCH(QStringList, calls);
        auto recorded = std::make_shared<QStringList>();
        // The indicator shares this list with the test, which reads it after the replay.
        RecordingIndicator indicator(recorded);
        RunIndicatorFeed feed(indicator);
        for (const QString &event : events.split(' ')) {
            // Turns "d42" into 0.42. Letters without a number leave an empty string, which
            // converts to 0 and is not used by their cases.
            const double percent = event.mid(1).toDouble() / 100;
            switch (event.at(0).toLatin1()) {
            case 's': feed.runStarted(); break;
            case 'w': feed.waiting(); break;
            case 'd': feed.downloadProgress(percent); break;
            case 'x': feed.extractionProgress(percent); break;
            case 'o': feed.runEnded(true); break;
            case 'f': feed.runEnded(false); break;
            case 'c': feed.runCancelled(); break;
            case 'k': feed.cleared(); break;
            }
        }
        QCOMPARE(*recorded, calls);
    }

    void freshStateHasTheInitialValues()
    {
        DownloaderWidgetState state(services());
        QVERIFY(!state.isDownloading());
        QVERIFY(!state.isExtracting());
        QCOMPARE(state.progress(), 0.0);
        QCOMPARE(state.status(), QString());
        QVERIFY(!state.hasSelectedDirectory());
        QCOMPARE(state.services().install.sharePageUrl, "http://127.0.0.1:9/none");
        QCOMPARE(state.cardName(), "setup");
        QVERIFY(!state.overlayEntry());
    }

    void aBurstOfMutationsCostsOneRedraw()
    {
        DownloaderWidgetState state(services());
        QSignalSpy redraws(&state, &DownloaderWidgetState::redrawn);
        // No events are processed inside the loop, so all 5000 mutations fall in one turn; the
        // last sets progress to 5000 / 5000 = 1.0.
        for (int i = 1; i <= 5000; ++i)
            state.setState([i](Fields &f) {
                f.progress = i / 5000.0;
                f.status = QString::number(i);
            });
        QCOMPARE(state.status(), "5000"); // assigned at once
        QCOMPARE(redraws.count(), 0);     // drawn on the next turn
        QCoreApplication::processEvents();
        QCOMPARE(redraws.count(), 1);
        QCOMPARE(state.progress(), 1.0);
        // A change after the first redraw must schedule another one, so coalescing has to rearm
        // once it has drawn.
        state.setState([](Fields &f) { f.status = "again"; });
        QCoreApplication::processEvents();
        QCOMPARE(redraws.count(), 2);
    }

    void bannerColourAndReplacement()
    {
        DownloaderWidgetState state(services());
        state.attach(&screenItem);
        QSignalSpy shown(&state, &DownloaderWidgetState::bannerShown);
        state._showPersistentMessage("plain");
        // Colours are compared as 0xAARRGGBB. Without a colour or the error flag the banner gets
        // this default green.
        QCOMPARE(state.overlayEntry()->color.rgba(), 0xFF065F46u);
        state._showPersistentMessage("err", std::nullopt, true);
        QCOMPARE(state.overlayEntry()->color.rgba(), 0xFFB91C1Cu);
        // An explicit colour takes precedence over the error flag, which otherwise selects the red
        // used above.
        state._showPersistentMessage("given wins", QColor::fromRgba(0xFF965A26), true);
        QCOMPARE(state.overlayEntry()->color.rgba(), 0xFF965A26u);
        state._showError("through showError");
        QCOMPARE(state.overlayEntry()->color.rgba(), 0xFFB91C1Cu);
        QCOMPARE(shown.count(), 4);
        // Only the last banner is left; the others are on their way out.
        QPointer<BannerEntry> first = shown.first().first().value<BannerEntry *>();
        // Deferred deletes wait for an event loop, so they are flushed by hand here. The QPointer
        // has to be taken before this, while the first banner still exists; it turns null when the
        // object is destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QCOMPARE(state.overlayEntry()->message, "through showError");

        state._removeOverlay();
        QVERIFY(!state.overlayEntry());
        state._removeOverlay(); // nothing shown: nothing happens
        QVERIFY(!state.overlayEntry());

        state._showPersistentMessage("x");
        state.tearDown();
        QVERIFY(!state.overlayEntry());
        state._showError("after teardown");
        QVERIFY(!state.overlayEntry());
        // Four banners before the removal plus "x" make five; the message after teardown must not
        // emit the signal.
        QCOMPARE(shown.count(), 5);
    }

    void folderChoice_data()
    {
        // The status shows the last path component, whichever separator is used and with a
        // trailing one ignored. A drive root has no such component, so "D:\" is shown whole.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("status");
        QTest::newRow("desktop") << "/home/ana/Desktop" << "Directory selected: Desktop";
        QTest::newRow("trailing separator") << "/home/ana/Desktop/" << "Directory selected: Desktop";
        QTest::newRow("windows desktop") << "C:\\Users\\Ana\\Desktop" << "Directory selected: Desktop";
        QTest::newRow("drive root") << "D:\\" << "Directory selected: D:\\";
        QTest::newRow("diacritics") << "/home/ana/Jocuri ăîșț" << "Directory selected: Jocuri ăîșț";
    }
    void folderChoice()
    {
        QFETCH(QString, folder);
        QFETCH(QString, status);
        DownloaderWidgetState state(services());
        state.attach(&screenItem);
        state._showPersistentMessage("an earlier banner");
        QSignalSpy redraws(&state, &DownloaderWidgetState::redrawn);
        // Relative paths resolve against the process's working directory, so choosing a folder
        // must leave it as it was.
        const QString cwd = QDir::currentPath();
        picker->replies.push_back({folder, std::nullopt});
        state._selectDirectory();
        QCOMPARE(state.selectedDirectory(), folder);
        QCOMPARE(state.status(), status);
        QCOMPARE(state.overlayEntry()->message, "Locația a fost selectată, acum poți să-l descarci");
        QCOMPARE(state.overlayEntry()->color.rgba(), 0xFF065F46u);
        QCoreApplication::processEvents();
        QCOMPARE(redraws.count(), 1);
        QCOMPARE(QDir::currentPath(), cwd);

        // The same folder again repeats the step and the banner.
        QSignalSpy shown(&state, &DownloaderWidgetState::bannerShown);
        picker->replies.push_back({folder, std::nullopt});
        state._selectDirectory();
        QCOMPARE(shown.count(), 1);

        // A cancel keeps the earlier folder and shows nothing.
        state._selectDirectory();
        // No reply was queued for the last call, which is how the scripted picker plays a cancel.
        QCOMPARE(state.selectedDirectory(), folder);
        QCOMPARE(shown.count(), 1);
        QCoreApplication::processEvents();
        // One redraw belongs to the first choice and one to the turn holding both the repeat and
        // the cancel.
        QCOMPARE(redraws.count(), 2);
    }

    void dialogFailureIsShownAndChangesNothing()
    {
        DownloaderWidgetState state(services());
        state.attach(&screenItem);
        // A reply holds an optional folder and an optional failure. This first choice succeeds, so
        // there is a folder and a status for the failed dialog to leave intact.
        picker->replies.push_back({QString("/a"), std::nullopt});
        state._selectDirectory();
        picker->replies.push_back({std::nullopt, Failure::plain(Failure::Kind::FolderDialog, "no dialog service")});
        state._selectDirectory();
        QCOMPARE(state.overlayEntry()->message, "Error selecting directory: no dialog service");
        QCOMPARE(state.overlayEntry()->color.rgba(), 0xFFB91C1Cu);
        QCOMPARE(state.selectedDirectory(), "/a");
        QCOMPARE(state.status(), "Directory selected: a");
    }

    void runGuards()
    {
        DownloaderWidgetState state(services());
        state.attach(&screenItem);
        // No folder: the error banner and nothing else.
        state.setState([](Fields &f) { f.progress = 0.3; });
        state._downloadAndExtract();
        QCOMPARE(state.overlayEntry()->message, "Selectează prima oară locația unde să salvezi Zelvar");
        QCOMPARE(state.overlayEntry()->color.rgba(), 0xFFB91C1Cu);
        QVERIFY(!state.isDownloading());
        // A started run resets progress to 0, so the 0.3 set beforehand shows that the press
        // stopped at the folder check.
        QCOMPARE(state.progress(), 0.3);
        QCOMPARE(state.status(), QString());

        // A run under way: a press is ignored without a word.
        picker->replies.push_back({QString("/a"), std::nullopt});
        // With a folder chosen, the missing-folder check can no longer be what stops the press;
        // only the busy flags can.
        state._selectDirectory();
        // Downloading and extracting are tried one at a time, since either flag alone must block a
        // new run.
        for (auto flags : {std::pair{true, false}, std::pair{false, true}}) {
            state.setState([&](Fields &f) {
                f.isDownloading = flags.first;
                f.isExtracting = flags.second;
                f.status = "busy";
            });
            QSignalSpy shown(&state, &DownloaderWidgetState::bannerShown);
            state._downloadAndExtract();
            // A run that got past the guard would have replaced "busy" with its own first status.
            QCOMPARE(state.status(), "busy");
            QCOMPARE(shown.count(), 0);
        }
    }

    void runStartIsInPlaceBeforeAnythingWaits()
    {
        DownloaderWidgetState state(services());
        state.attach(&screenItem);
        picker->replies.push_back({QString("/a"), std::nullopt});
        state._selectDirectory();
        state.setState([](Fields &f) { f.progress = 0.7; });
        // The spy is connected before the run starts so that its end cannot be missed.
        QSignalSpy ended(&state, &DownloaderWidgetState::runEnded);
        state._downloadAndExtract();
        // These checks run before any events are processed, so the flag, the reset from 0.7 and
        // the status must all be set inside the call itself. That is also what lets the second
        // press below see a run in progress.
        QVERIFY(state.isDownloading());
        QCOMPARE(state.progress(), 0.0);
        QCOMPARE(state.status(), "Fetching download link...");
        QCOMPARE(state.cardName(), "progress");
        state._downloadAndExtract(); // ignored: the run is going
        // Runs the event loop until the signal arrives, or returns false after ten seconds. The
        // share page is a local address not expected to answer, so the run ends at the link
        // lookup.
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(state.status(), "Failed to get download link");
        QVERIFY(!state.isDownloading());
        QCOMPARE(state.cardName(), "setup");
        // The folder survives a failed run, so the user can press again without choosing it anew.
        QCOMPARE(state.selectedDirectory(), "/a");
    }
};

// Supplies main with an application object, which the event processing above needs. The moc file
// is included after it because a Q_OBJECT class defined in a .cpp needs its generated code
// compiled where the class is visible.
QTEST_MAIN(InstallerStateTest)
#include "test_installer_state.moc"
