#include "pipeline/install_run.h"

#include "installer/display_text.h"
#include "installer/downloader_widget_state.h"
#include "pipeline/archive_download.h"
#include "pipeline/host_paths.h"

#include <QDir>
#include <QFile>

using Fields = DownloaderWidgetState::Fields;

InstallRun::InstallRun(DownloaderWidgetState &state, QObject *parent) : QObject(parent), m_state(state) {}

QString InstallRun::installFolder() const { return m_state.installFolder(); }

void InstallRun::start()
{
    // Marked as under way before anything waits, so a second press finds the run going.
    m_state.setState([](Fields &f) {
        f.isDownloading = true;
        f.runUnderway = true;
        f.progress = 0.0;
        f.status = QStringLiteral("Initializing...");
    });
    m_state._getDirectDownloadLink([this](std::optional<QString> link) {
        if (!link) {
            m_state.setState([](Fields &f) {
                f.isDownloading = false;
                f.runUnderway = false;
                f.status = QStringLiteral("Failed to get download link");
            });
            emit ended();
            return;
        }
        onLink(*link);
    });
}

void InstallRun::onLink(const QString &link)
{
    m_state._showPersistentMessage(
        QStringLiteral("După descărcare poți deschide SAMP-ul din locația: ") + installFolder(), banner_colors::Default);
    const QString downloads = paths::hostJoin(QDir::toNativeSeparators(QDir::currentPath()),
                                              QString::fromUtf16(display::DownloadsFolderName));
    if (!QDir().mkpath(downloads))
        return fail(Failure::platform(QStringLiteral("Cannot create the folder ") + downloads));
    m_archivePath = paths::hostJoin(downloads, QString::fromUtf16(display::ArchiveFileName));
    m_state.setState([](Fields &f) { f.status = QStringLiteral("Starting download..."); });

    m_download = new ArchiveDownload(m_state.services().wallClockMicros, this);
    m_download->start(
        link, m_archivePath,
        [this](const DownloadProgress &chunk) {
            m_state.setState([&](Fields &f) {
                f.progress = chunk.progress;
                f.status = chunk.status;
            });
        },
        [this](std::optional<Failure> failure) {
            m_download->deleteLater();
            m_download = nullptr;
            if (failure)
                return fail(*failure);
            onDownloaded();
        });
}

void InstallRun::onDownloaded()
{
    m_state._showPersistentMessage(
        QStringLiteral("După dezarhivare poți deschide SAMP-ul din locația: ") + installFolder(), banner_colors::Brown);
    m_state.setState([](Fields &f) {
        f.isDownloading = false;
        f.isExtracting = true;
        f.status = QStringLiteral("Preparing to extract files...");
    });
    m_state._extractRarFile(m_archivePath, [this](std::optional<Failure> failure) {
        if (failure)
            return fail(*failure);
        onExtracted();
    });
}

void InstallRun::onExtracted()
{
    if (!m_state.updateSAMPRegistry(m_state.selectedDirectory()))
        m_state._showError(
            QStringLiteral("Warning: Failed to update SAMP registry. You may need to set GTA:SA path manually."));

    // The game is installed and registered by now: an archive that will not go away is
    // worth a warning, not a failed install.
    QFile archive(m_archivePath);
    if (!archive.remove())
        m_state._showError(QStringLiteral("Warning: Could not delete the downloaded archive ") + m_archivePath
                           + QStringLiteral(": ") + archive.errorString());

    m_state.setState([](Fields &f) {
        f.isExtracting = false;
        f.runUnderway = false;
        f.status = QString::fromUtf16(display::SuccessText);
    });
    if (m_state.isMounted())
        m_state._showPersistentMessage(
            QStringLiteral("SAMP cu Zelvar a fost instalat în locația: ") + installFolder(), banner_colors::Blue);
    emit ended();
}

void InstallRun::fail(const Failure &failure)
{
    m_state.setState([](Fields &f) {
        f.isDownloading = false;
        f.isExtracting = false;
        f.runUnderway = false;
        f.status = QStringLiteral("Operation failed");
    });
    m_state._showError(QStringLiteral("Error: ") + failure.text);
    emit ended();
}
