/*
 * Holds the installer screen's state and turns the signals of an install run into status texts,
 * banners and run indicator calls. Fields change through setState, which gathers changes into one
 * queued redraw, and the getters derive the screen's texts from them on demand. An install takes
 * the run's lock, marks the run as under way, connects its signals in follow() and then starts it;
 * onRunEnded takes the marks back and lets the run go. attach() has to come first for the messages
 * that check m_mounted, and tearDown() or the destructor cancels a run still going.
 */
#include "installer/downloader_widget_state.h"

#include "installer/display_text.h"
#include "pipeline/download/download_status.h"
#include "installer/folder_picker.h"
#include "pipeline/system/game_launch.h"
#include "pipeline/disk/host_paths.h"
#include "pipeline/common/run_details.h"
#include "pipeline/disk/file_names.h"
#include "pipeline/common/texts.h"
#include "pipeline/disk/volume.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>

#include <memory>

DownloaderWidgetState::DownloaderWidgetState(QObject *parent)
    : DownloaderWidgetState(InstallerServices::current(), parent)
{
}

DownloaderWidgetState::DownloaderWidgetState(const InstallerServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

DownloaderWidgetState::~DownloaderWidgetState()
{
    // Covers a state destroyed without tearDown(); after one, m_run is null and this does nothing.
    cancelRun();
}

// Made at the first use and then kept, so the indicator stays with the window the screen had at
// that moment, or with null when no screen was attached. A factory in the services takes the place
// of the desktop indicator. The feed is built on *m_indicator, so that one must exist first.
RunIndicatorFeed &DownloaderWidgetState::indicator()
{
    if (!m_indicatorFeed) {
        QWindow *window = m_screen ? m_screen->window() : nullptr;
        m_indicator = m_services.makeRunIndicator ? m_services.makeRunIndicator(window) : makeDesktopRunIndicator(window);
        m_indicatorFeed = std::make_unique<RunIndicatorFeed>(*m_indicator);
    }
    return *m_indicatorFeed;
}

// The assignment runs at once, so code after the call reads the new values, and just the redraw
// waits for the event loop. Three calls in one turn give one redrawn signal, which finds the last
// values. `assign` is not kept, so its lambda may capture locals by reference.
void DownloaderWidgetState::setState(const std::function<void(Fields &)> &assign)
{
    assign(m_fields);
    if (m_redrawPending)
        return;
    m_redrawPending = true;
    QMetaObject::invokeMethod(this, &DownloaderWidgetState::flushRedraw, Qt::QueuedConnection);
}

void DownloaderWidgetState::flushRedraw()
{
    // Cleared before the signal, so a setState made by a slot of redrawn queues another redraw.
    // Cleared afterwards, that change would be left without one.
    m_redrawPending = false;
    emit redrawn();
}

QString DownloaderWidgetState::cardName() const
{
    switch (display::cardFor(m_fields.isDownloading, m_fields.isExtracting, m_fields.runUnderway, m_fields.status)) {
    case display::Card::Progress:
        return QStringLiteral("progress");
    case display::Card::Success:
        return QStringLiteral("success");
    case display::Card::Setup:
        break;
    }
    return QStringLiteral("setup");
}

bool DownloaderWidgetState::extractionPhase() const
{
    // After extraction the run still writes the registry and deletes the archive: that
    // span stays in the extraction phase rather than flicking back to the download phase.
    return m_fields.isExtracting || (m_fields.runUnderway && !m_fields.isDownloading);
}

QString DownloaderWidgetState::shownInstallFolder() const
{
    return paths::installFolderOf(selectedDirectory());
}

QString DownloaderWidgetState::folderBoxText() const
{
    if (!m_fields.selectedDirectory)
        return texts::ChooseFolder;
    return _checkLengthPath(shownInstallFolder());
}

// The base folder is shortened first and the install folder joined on afterwards, so the install
// folder's name does not use up one of the three components kept.
QString DownloaderWidgetState::selectedLocationText() const
{
    if (!m_fields.selectedDirectory)
        return {};
    return paths::hostJoin(_formatPath(*m_fields.selectedDirectory), file_names::InstallFolder);
}

QString DownloaderWidgetState::percentText() const { return display::percentText(m_fields.progress); }
QString DownloaderWidgetState::_formatPath(const QString &path) const { return display::formatPath(path, paths::hostStyle()); }
QString DownloaderWidgetState::_checkLengthPath(const QString &path) const { return display::checkLengthPath(path); }
// One status text carries all three parts by line: 0 the download info, 1 the speed, 2 the time
// remaining. A status of a single line therefore leaves speed and time empty.
QString DownloaderWidgetState::_formatDownloadInfo() const { return display::statusLine(m_fields.status, 0); }
QString DownloaderWidgetState::_formatSpeed() const { return display::statusLine(m_fields.status, 1); }
QString DownloaderWidgetState::_formatTimeRemaining() const { return display::statusLine(m_fields.status, 2); }
QString DownloaderWidgetState::_formatTime(double seconds) { return formatTime(seconds); }

void DownloaderWidgetState::attach(QQuickItem *screen)
{
    m_mounted = true;
    m_screen = screen;
    // The welcome is scheduled once for the life of this object, so attaching again brings no
    // second one. A null screen returns before the mark is set, which leaves the welcome to a
    // later attach.
    if (m_welcomeScheduled || !screen)
        return;
    m_welcomeScheduled = true;
    // With `this` as the context, showWelcome runs on this object's thread even when the window
    // emits frameSwapped from a render thread. The single-shot connection keeps later frames from
    // showing the welcome again.
    auto hookFirstFrame = [this](QQuickWindow *window) {
        if (window)
            connect(window, &QQuickWindow::frameSwapped, this, &DownloaderWidgetState::showWelcome,
                    Qt::SingleShotConnection);
    };
    // An item can be made before it has a window; the hook then waits for windowChanged to bring
    // one.
    if (screen->window())
        hookFirstFrame(screen->window());
    else
        connect(screen, &QQuickItem::windowChanged, this, hookFirstFrame, Qt::SingleShotConnection);
}

void DownloaderWidgetState::showWelcome()
{
    if (m_mounted)
        _showPersistentMessage(texts::Welcome, banner_colors::Blue);
}

void DownloaderWidgetState::tearDown()
{
    // The run goes first, so a banner shown while it ends is removed with the overlay. Once
    // m_mounted is false, the welcome and the error messages stay silent.
    cancelRun();
    _removeOverlay();
    m_mounted = false;
}

void DownloaderWidgetState::_showPersistentMessage(const QString &message, std::optional<QColor> backgroundColor,
                                                   bool isError)
{
    // A colour passed in wins over isError, which just chooses between the two standard colours.
    showBanner(message, backgroundColor ? *backgroundColor : (isError ? banner_colors::Error : banner_colors::Default),
               false);
}

// There is one banner at a time, and a new text needs a new entry because BannerEntry works out
// its layout when built. offersDetails is set before overlayChanged, since the property is
// CONSTANT and a later change would not reach the screen.
void DownloaderWidgetState::showBanner(const QString &message, const QColor &color, bool offersDetails)
{
    _removeOverlay();
    m_overlayEntry = new BannerEntry(message, color, this);
    m_overlayEntry->offersDetails = offersDetails;
    emit overlayChanged();
    emit bannerShown(m_overlayEntry);
}

void DownloaderWidgetState::showRunFailure(const QString &message)
{
    // As _showError, with the line that copies the run's details for the team.
    if (m_mounted)
        showBanner(message, banner_colors::Error, true);
}

void DownloaderWidgetState::_showError(const QString &message)
{
    if (m_mounted)
        _showPersistentMessage(message, std::nullopt, true);
}

void DownloaderWidgetState::copyDetails()
{
    QGuiApplication::clipboard()->setText(run_details::text());
    qCInfo(lcUi) << "details copied to the clipboard";
    // Each call fills the clipboard again, with or without a banner, but a banner is marked and
    // its signal sent once.
    if (m_overlayEntry && !m_overlayEntry->detailsCopied) {
        m_overlayEntry->detailsCopied = true;
        emit m_overlayEntry->detailsCopiedChanged();
    }
}

void DownloaderWidgetState::_removeOverlay()
{
    if (!m_overlayEntry)
        return;
    BannerEntry *old = m_overlayEntry;
    // The pointer is cleared and the change announced while the old entry still exists, so the
    // screen can let go of it. deleteLater then spares a handler of that entry that may still be
    // running.
    m_overlayEntry = nullptr;
    emit overlayChanged();
    old->deleteLater();
}

void DownloaderWidgetState::_selectDirectory()
{
    if (!m_services.folderPicker)
        return;
    m_services.folderPicker->pick(texts::ChooseFolder, [this](std::optional<QString> folder,
                                                              std::optional<Failure> failure) {
        // Tested before the folder: a failed dialog brings no folder either and would otherwise
        // pass for a cancel.
        if (failure) {
            _showError(failure->at(Failure::Step::FolderDialog).banner());
            return;
        }
        if (!folder)
            return; // cancelled: the earlier choice stays
        // A folder OneDrive syncs is not refused, but the player hears that gigabytes would go to
        // the cloud: the confirmation and the warning in one banner (the card shows the folder).
        const QString oneDrive = volume::containingFolder(
            *folder, volume::oneDriveFolders([](const char *name) { return qEnvironmentVariable(name); }));
        setState([&](Fields &f) {
            f.selectedDirectory = *folder;
            // The new status also takes the screen off the success card, which cardFor picks by
            // comparing the status with texts::Success.
            f.status = texts::DirectorySelected + paths::lastComponentOf(*folder);
            _showPersistentMessage(oneDrive.isEmpty() ? texts::FolderChosen
                                                      : texts::FolderChosen + QLatin1Char('\n') + texts::OneDriveWarning,
                                   banner_colors::Default);
        });
        indicator().cleared();
    });
}

void DownloaderWidgetState::_downloadAndExtract()
{
    // One run at a time: the run keeps itself marked from its start to its end.
    if (m_fields.isDownloading || m_fields.isExtracting || m_fields.runUnderway)
        return;
    if (!m_fields.selectedDirectory) {
        _showError(texts::NoFolderYet);
        return;
    }
    // A copy, so the base folder of this run does not end up in the shared services.
    InstallSettings settings = m_services.install;
    settings.baseFolder = *m_fields.selectedDirectory;
    auto *run = new InstallRun(std::move(settings));
    // The lock comes before any change of state, so a refused run leaves the fields, the earlier
    // warnings and the indicator as they were. Nothing is connected yet, so a plain delete is
    // enough and onRunEnded is not called.
    if (auto refusal = run->lock()) {
        delete run;
        // Another installer at work is no fault; a folder or lock file that cannot be used is.
        _showError(refusal->banner());
        return;
    }
    // Marked as under way before anything waits, so a second press finds the run going.
    m_runWarnings.clear();
    setState([](Fields &f) {
        f.isDownloading = true;
        f.runUnderway = true;
        f.progress = 0.0;
        f.status = texts::Initializing;
    });
    indicator().runStarted();
    // Connected before the start, so signals sent from within start() are not missed.
    follow(run);
    run->start();
}

void DownloaderWidgetState::follow(InstallRun *run)
{
    m_run = run;
    // Taken once and copied into the slots, so the banners below name the folder chosen when the
    // run began.
    const QString folder = shownInstallFolder();
    connect(run, &InstallRun::lookupStarted, this, [this] {
        setState([](Fields &f) { f.status = texts::FetchingLink; });
        indicator().waiting();
    });
    connect(run, &InstallRun::lookupWaiting, this, [this](qint64 secondsLeft) {
        setState([&](Fields &f) { f.status = texts::waitingForHost(secondsLeft); });
    });
    connect(run, &InstallRun::linkFound, this,
            [this, folder] { _showPersistentMessage(texts::AfterDownloadAt + folder, banner_colors::Default); });
    connect(run, &InstallRun::downloadRequested, this,
            [this] { setState([](Fields &f) { f.status = texts::StartingDownload; }); });
    connect(run, &InstallRun::downloadProgress, this, [this](const DownloadProgress &chunk) {
        setState([&](Fields &f) {
            f.progress = chunk.progress;
            f.status = chunk.status;
        });
        indicator().downloadProgress(chunk.progress);
    });
    connect(run, &InstallRun::reconnecting, this, [this](const QString &notice) {
        setState([&](Fields &f) { f.status = notice; });
        indicator().waiting();
    });
    // An archive kept from an earlier run: the card says so until 7-Zip reports progress.
    auto preparing = std::make_shared<QString>(texts::PreparingExtraction);
    // Has to arrive before `downloaded` to count: it changes the shared `preparing` text, which
    // the slots of downloaded and extractionStarted read later. The text sits in a shared_ptr
    // because those slots outlive this function.
    connect(run, &InstallRun::downloadReused, this, [this, preparing, folder] {
        *preparing = texts::ArchiveAlreadyDownloaded;
        // Said in the blue banner, which stays until the next one: the card's line goes with
        // 7-Zip's first percentage.
        _showPersistentMessage(texts::ArchiveAlreadyDownloaded + QLatin1Char('\n') + texts::AfterExtractionAt + folder,
                               banner_colors::Blue);
        setState([](Fields &f) {
            f.progress = 1.0;
            f.status = texts::ArchiveAlreadyDownloaded;
        });
        indicator().downloadProgress(1.0);
    });
    connect(run, &InstallRun::downloadRestarted, this,
            [this] { _showPersistentMessage(texts::DownloadStartsOver, banner_colors::Default); });
    connect(run, &InstallRun::downloaded, this, [this, folder, preparing] {
        if (*preparing != texts::ArchiveAlreadyDownloaded) // else the reuse banner says it already
            _showPersistentMessage(texts::AfterExtractionAt + folder, banner_colors::Brown);
        setState([&](Fields &f) {
            f.isDownloading = false;
            f.isExtracting = true;
            f.status = *preparing;
        });
    });
    connect(run, &InstallRun::extractionStarted, this, [this, preparing] {
        // Download and extraction share one progress field, which may still hold 1.0 from the
        // download, so it goes back to 0 here.
        setState([&](Fields &f) {
            f.isExtracting = true;
            f.status = *preparing;
            f.progress = 0.0;
        });
        indicator().extractionProgress(0.0);
    });
    connect(run, &InstallRun::extractionProgress, this, [this](const ExtractionReport &report) {
        setState([&](Fields &f) {
            f.progress = report.fraction;
            f.status = report.status;
        });
        indicator().extractionProgress(report.fraction);
    });
    connect(run, &InstallRun::extractionEnded, this, [this](bool succeeded) {
        // runUnderway stays on, so the progress card remains until onRunEnded. After a failure the
        // status is left alone here; the end of the run sets it.
        setState([&](Fields &f) {
            f.isExtracting = false;
            f.progress = succeeded ? 1.0 : 0.0;
            if (succeeded)
                f.status = texts::ExtractionComplete;
        });
    });
    connect(run, &InstallRun::warning, this, [this](const QString &message) {
        // Every warning of the run stays readable: a later one joins the banner, never hides it.
        m_runWarnings << message;
        // The list is emptied when the next run starts, not when this one ends, because onRunEnded
        // reads it to decide whether the closing banner may replace the warnings.
        _showError(m_runWarnings.join(QLatin1Char('\n')));
    });
    connect(run, &InstallRun::ended, this, &DownloaderWidgetState::onRunEnded);
}

void DownloaderWidgetState::onRunEnded(InstallRun::End end, const std::optional<Failure> &failure)
{
    // This runs inside the run's own ended signal, so deleting the sender right here would pull it
    // away in mid-emit. Clearing m_run lets a later cancelRun() find nothing to do.
    m_run->deleteLater();
    m_run = nullptr;
    if (end == InstallRun::End::Cancelled)
        indicator().runCancelled();
    else
        indicator().runEnded(end == InstallRun::End::Success);
    // runUnderway goes off in all four cases; left on, it would make _downloadAndExtract ignore
    // later presses. NoLink without a failure shows its status and no banner, while Failed shows a
    // banner in either case, with the bare prefix when no failure came along.
    switch (end) {
    case InstallRun::End::NoLink:
        if (failure)
            showRunFailure(failure->banner());
        setState([](Fields &f) {
            f.isDownloading = false;
            f.runUnderway = false;
            f.status = texts::NoLink;
        });
        break;
    case InstallRun::End::Success:
        setState([](Fields &f) {
            f.isExtracting = false;
            f.runUnderway = false;
            f.status = texts::Success;
        });
        // A warning of this run stays up: the user must get to read it.
        if (m_mounted && m_runWarnings.isEmpty())
            _showPersistentMessage(texts::InstalledAt + shownInstallFolder(), banner_colors::Blue);
        break;
    case InstallRun::End::Failed:
        setState([](Fields &f) {
            f.isDownloading = false;
            f.isExtracting = false;
            f.runUnderway = false;
            f.status = texts::OperationFailed;
        });
        showRunFailure(failure ? failure->banner() : texts::ErrorPrefix);
        break;
    case InstallRun::End::Cancelled:
        // The status stays as it was and no banner appears, since a cancel also comes from
        // tearDown() and the destructor, when the screen is going.
        setState([](Fields &f) {
            f.isDownloading = false;
            f.isExtracting = false;
            f.runUnderway = false;
        });
        break;
    }
    // Sent last, so a listener finds the fields already changed and m_run cleared.
    emit runEnded();
}

void DownloaderWidgetState::cancelRun()
{
    if (!m_run)
        return;
    // Gone at once, not on a later turn: the screen may be going because the program ends. The
    // cancel ends the run (onRunEnded lets it go and clears the indicator).
    InstallRun *run = m_run;
    // The local pointer is needed because the ended signal of cancel() leads to onRunEnded, which
    // sets m_run to null. The deleteLater asked for there does no harm: Qt drops the pending
    // events of an object that is deleted directly.
    run->cancel();
    delete run;
    m_run = nullptr;
}

void DownloaderWidgetState::_launchSAMP()
{
    if (auto failure = launchSampClient(selectedDirectory()))
        _showError(failure->banner());
}

void DownloaderWidgetState::closeApplication()
{
    if (m_services.closeApplication)
        m_services.closeApplication();
}
