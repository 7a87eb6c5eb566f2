#include "installer/downloader_widget_state.h"

#include "installer/display_text.h"
#include "pipeline/archive_extraction.h"
#include "pipeline/folder_picker.h"
#include "pipeline/game_launch.h"
#include "pipeline/host_paths.h"
#include "pipeline/install_run.h"
#include "pipeline/link_lookup.h"
#include "pipeline/samp_registry.h"
#include "pipeline/download_status.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <iostream>

namespace {
const QString WelcomeText = QStringLiteral(
    "Acest program o să-ți instaleze automat jocul complet într-un folder numit \U0001F4C1SAMP Zelvar.\n"
    "Pentru început, selectează locația, de ex.: pe \U0001F5A5\uFE0FDesktop");
}

DownloaderWidgetState::DownloaderWidgetState(QObject *parent)
    : DownloaderWidgetState(InstallerServices::current(), parent)
{
}

DownloaderWidgetState::DownloaderWidgetState(const InstallerServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
}

DownloaderWidgetState::~DownloaderWidgetState() = default;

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
    m_redrawPending = false;
    ++m_redrawCount;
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

QString DownloaderWidgetState::installFolder() const
{
    return paths::hostJoin(selectedDirectory(), QString::fromUtf16(display::InstallFolderName));
}

QString DownloaderWidgetState::folderBoxText() const
{
    if (!m_fields.selectedDirectory)
        return QString::fromUtf16(display::ChooseFolderText);
    return _checkLengthPath(installFolder());
}

QString DownloaderWidgetState::selectedLocationText() const
{
    if (!m_fields.selectedDirectory)
        return {};
    return paths::hostJoin(_formatPath(*m_fields.selectedDirectory), QString::fromUtf16(display::InstallFolderName));
}

QString DownloaderWidgetState::percentText() const { return display::percentText(m_fields.progress); }
QString DownloaderWidgetState::_formatPath(const QString &path) const { return display::formatPath(path, paths::hostStyle()); }
QString DownloaderWidgetState::_checkLengthPath(const QString &path) const { return display::checkLengthPath(path); }
QString DownloaderWidgetState::_formatDownloadInfo() const { return display::statusLine(m_fields.status, 0); }
QString DownloaderWidgetState::_formatSpeed() const { return display::statusLine(m_fields.status, 1); }
QString DownloaderWidgetState::_formatTimeRemaining() const { return display::statusLine(m_fields.status, 2); }
QString DownloaderWidgetState::_formatTime(double seconds) { return formatTime(seconds); }

void DownloaderWidgetState::attach(QQuickItem *screen)
{
    m_mounted = true;
    if (m_welcomeScheduled || !screen)
        return;
    m_welcomeScheduled = true;
    auto hookFirstFrame = [this](QQuickWindow *window) {
        if (window)
            connect(window, &QQuickWindow::frameSwapped, this, &DownloaderWidgetState::showWelcome,
                    Qt::SingleShotConnection);
    };
    if (screen->window())
        hookFirstFrame(screen->window());
    else
        connect(screen, &QQuickItem::windowChanged, this, hookFirstFrame, Qt::SingleShotConnection);
}

void DownloaderWidgetState::showWelcome()
{
    if (m_mounted)
        _showPersistentMessage(WelcomeText, banner_colors::Blue);
}

void DownloaderWidgetState::tearDown()
{
    _removeOverlay();
    m_mounted = false;
}

void DownloaderWidgetState::_showPersistentMessage(const QString &message, std::optional<QColor> backgroundColor,
                                                   bool isError)
{
    _removeOverlay();
    const QColor color = backgroundColor ? *backgroundColor : (isError ? banner_colors::Error : banner_colors::Default);
    m_overlayEntry = new BannerEntry(message, color, this);
    emit overlayChanged();
    emit bannerShown(m_overlayEntry);
}

void DownloaderWidgetState::_showError(const QString &message)
{
    if (m_mounted)
        _showPersistentMessage(message, std::nullopt, true);
}

void DownloaderWidgetState::_removeOverlay()
{
    if (!m_overlayEntry)
        return;
    BannerEntry *old = m_overlayEntry;
    m_overlayEntry = nullptr;
    emit overlayChanged();
    old->deleteLater();
}

void DownloaderWidgetState::_selectDirectory()
{
    if (!m_services.folderPicker)
        return;
    m_services.folderPicker->pick(QString::fromUtf16(display::ChooseFolderText),
                                  [this](std::optional<QString> folder, std::optional<Failure> failure) {
        if (failure) {
            _showError(QStringLiteral("Error selecting directory: ") + failure->text);
            return;
        }
        if (!folder)
            return; // cancelled: the earlier choice stays
        setState([&](Fields &f) {
            f.selectedDirectory = *folder;
            f.status = QStringLiteral("Directory selected: ") + paths::lastComponentOf(*folder);
            _showPersistentMessage(QStringLiteral("Locația a fost selectată, acum poți să-l descarci"),
                                   banner_colors::Default);
        });
    });
}

void DownloaderWidgetState::_downloadAndExtract()
{
    // One run at a time: the run keeps itself marked from its start to its end.
    if (m_fields.isDownloading || m_fields.isExtracting || m_fields.runUnderway)
        return;
    if (!m_fields.selectedDirectory) {
        _showError(QStringLiteral("Selectează prima oară locația unde să salvezi Zelvar"));
        return;
    }
    m_run = new InstallRun(*this, this);
    connect(m_run, &InstallRun::ended, this, [this] {
        m_run->deleteLater();
        m_run = nullptr;
        emit runEnded();
    });
    m_run->start();
}

void DownloaderWidgetState::_launchSAMP()
{
    if (auto failureBanner = launchSampClient(selectedDirectory()))
        _showError(*failureBanner);
}

void DownloaderWidgetState::closeApplication()
{
    if (m_services.closeApplication)
        m_services.closeApplication();
}

void DownloaderWidgetState::_getDirectDownloadLink(std::function<void(std::optional<QString>)> done)
{
    setState([](Fields &f) { f.status = QStringLiteral("Fetching download link..."); });
    LinkLookup::fetch(m_services.sharePageUrl, this,
                      [this, done = std::move(done)](std::optional<QString> link, std::optional<Failure> failure) {
        if (failure) {
            _showError(QStringLiteral("Failed to get direct download link: ") + failure->text);
            done(std::nullopt);
            return;
        }
        done(link);
    });
}

void DownloaderWidgetState::_extractRarFile(const QString &archivePath, std::function<void(std::optional<Failure>)> done)
{
    setState([](Fields &f) {
        f.isExtracting = true;
        f.status = QStringLiteral("Preparing to extract files...");
        f.progress = 0.0;
    });
    auto *extraction = new ArchiveExtraction(this);
    extraction->start(
        archivePath, installFolder(),
        [this](const ExtractionReport &report) {
            setState([&](Fields &f) {
                f.progress = report.fraction;
                f.status = report.status;
            });
        },
        [this, extraction, done = std::move(done)](std::optional<Failure> failure) {
            extraction->deleteLater();
            if (failure) {
                setState([](Fields &f) {
                    f.isExtracting = false;
                    f.progress = 0.0;
                });
                done(Failure::raised(QStringLiteral("Error extracting file: ") + failure->text));
                return;
            }
            setState([](Fields &f) {
                f.isExtracting = false;
                f.status = QStringLiteral("Extraction complete!");
                f.progress = 1.0;
            });
            done(std::nullopt);
        });
}

bool DownloaderWidgetState::updateSAMPRegistry(const QString &baseFolder)
{
    if (!m_services.registry)
        return false;
    return ::updateSampRegistry(*m_services.registry, baseFolder.toStdU16String(), paths::hostStyle(), std::cout);
}
