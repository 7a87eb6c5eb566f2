#include "pipeline/install_run.h"

#include "pipeline/host_paths.h"
#include "pipeline/samp_registry.h"
#include "pipeline/texts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <iostream>

QString InstallSettings::installFolder() const { return paths::installFolderOf(baseFolder); }
QString InstallSettings::downloadsFolder() const { return paths::hostJoin(baseFolder, texts::DownloadsFolderName); }
QString InstallSettings::archivePath() const { return paths::hostJoin(downloadsFolder(), texts::ArchiveFileName); }
QString InstallSettings::lockPath() const { return paths::hostJoin(baseFolder, texts::LockFileName); }

InstallRun::InstallRun(InstallSettings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings)) {}

InstallRun::~InstallRun()
{
    m_ended = true; // a run destroyed mid-way reports nothing more
    cancel();
}

std::optional<InstallRun::LockRefusal> InstallRun::lock()
{
    // One installer per base folder: a second one would share the archive's path.
    if (auto failure = destination::makeFolder(m_settings.baseFolder))
        return LockRefusal{false, *failure};
    const QString path = m_settings.lockPath();
    auto unusable = [&](const QString &reason) {
        return LockRefusal{false, Failure::platform(texts::lockNotUsable(QDir::toNativeSeparators(path), reason))};
    };
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return unusable(info.isDir() ? QStringLiteral("a folder has that name") : QStringLiteral("it is not a plain file"));
    m_lock = std::make_unique<QLockFile>(path);
    m_lock->setStaleLockTime(0); // only a lock whose process is gone is stale, however long a run takes
    if (m_lock->tryLock(0))
        return std::nullopt;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        // Held, as far as the lock file says: by a live installer only if it names one.
        qint64 pid = 0;
        QString host, application;
        const QString folder = QDir::toNativeSeparators(m_settings.baseFolder);
        if (m_lock->getLockInfo(&pid, &host, &application)) {
            // Written on another computer (a shared or removable folder, or this one renamed):
            // whether that installer still runs cannot be known here; the message says where.
            const bool elsewhere = !host.isEmpty() && host != QSysInfo::machineHostName();
            return LockRefusal{true, Failure{texts::AnotherInstallUnderWay + folder
                                             + (elsewhere ? texts::onComputer(host) : QString())}};
        }
        // Nothing readable in it a while after it was made (cut short by a power loss, say): no
        // installer holds it. Cleared, and taken.
        if (info.lastModified().secsTo(QDateTime::currentDateTime()) > 10 && m_lock->removeStaleLockFile()
            && m_lock->tryLock(0))
            return std::nullopt;
        return unusable(QStringLiteral("it cannot be read"));
    }
    case QLockFile::PermissionError:
        return unusable(QStringLiteral("Permission denied"));
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    return unusable(QStringLiteral("it cannot be created"));
}

void InstallRun::start()
{
    emit lookupStarted();
    lookUp([this](std::optional<QString> link, std::optional<Failure> failure) {
        if (!link)
            return end(End::NoLink, failure);
        onLink(*link);
    });
}

void InstallRun::lookUp(std::function<void(std::optional<QString>, std::optional<Failure>)> answer)
{
    m_lookup = std::make_unique<LinkLookup>(LinkLookup::Settings{m_settings.caFile, m_settings.limits});
    connect(m_lookup.get(), &LinkLookup::finished, this,
            [this, answer = std::move(answer)](std::optional<QString> link, std::optional<Failure> failure) {
                // Let go from within its own signal: deleted on a later turn.
                m_lookup.release()->deleteLater();
                answer(link, failure);
            });
    m_lookup->start(m_settings.sharePageUrl);
}

void InstallRun::onLink(const QString &link)
{
    emit linkFound();
    // The destination is checked before the first byte is asked for. A link in the place of the
    // downloads folder is removed (not what it points to): the archive goes to a real folder.
    destination::removeLink(m_settings.downloadsFolder());
    if (auto failure = destination::prepareFolder(m_settings.downloadsFolder()))
        return end(End::Failed, failure);
    if (auto failure = destination::prepareFolder(m_settings.installFolder()))
        return end(End::Failed, failure);
    emit downloadRequested();

    ArchiveDownload::Settings download{m_settings.archivePath(), m_settings.caFile, m_settings.limits,
                                       m_settings.retryPausesMs, m_settings.clock, m_settings.freeSpace, {}};
    // An expired direct link is looked up again on the share page.
    download.relookup = [this](std::function<void(std::optional<QString>)> answer) {
        lookUp([answer = std::move(answer)](std::optional<QString> link, std::optional<Failure>) { answer(link); });
    };
    m_download = std::make_unique<ArchiveDownload>(std::move(download));
    connect(m_download.get(), &ArchiveDownload::progress, this, &InstallRun::downloadProgress);
    connect(m_download.get(), &ArchiveDownload::reconnecting, this, &InstallRun::reconnecting);
    connect(m_download.get(), &ArchiveDownload::reused, this, &InstallRun::downloadReused);
    connect(m_download.get(), &ArchiveDownload::restarted, this, &InstallRun::downloadRestarted);
    connect(m_download.get(), &ArchiveDownload::finished, this, [this](std::optional<Failure> failure) {
        m_download.release()->deleteLater();
        if (failure)
            return end(End::Failed, withWhatToDo(*failure));
        onDownloaded();
    });
    m_download->start(link);
}

void InstallRun::onDownloaded()
{
    emit downloaded();
    emit extractionStarted();
    m_extraction = std::make_unique<ArchiveExtraction>(m_settings.extraction);
    connect(m_extraction.get(), &ArchiveExtraction::progress, this, &InstallRun::extractionProgress);
    connect(m_extraction.get(), &ArchiveExtraction::finished, this, [this](std::optional<Failure> failure) {
        ArchiveExtraction *extraction = m_extraction.release();
        extraction->deleteLater();
        emit extractionEnded(!failure);
        if (!failure)
            return onExtracted();
        Failure wrapped = Failure::raised(texts::ExtractionErrorPrefix + failure->text);
        // A broken archive is of no use to the next run; any other failure (no room, 7-Zip
        // stopped) leaves it for the next press to extract without downloading it again.
        if (extraction->archiveBroken()) {
            QFile::remove(m_settings.archivePath());
            QFile::remove(ArchiveDownload::validatorPath(m_settings.archivePath()));
            wrapped.text += texts::BrokenArchiveRemoved;
        }
        end(End::Failed, wrapped);
    });
    m_extraction->start(m_settings.archivePath(), m_settings.installFolder());
}

void InstallRun::onExtracted()
{
    // An archive without the game or its client is no install, whatever 7-Zip said.
    for (const QString &name : {texts::GameExecutable, texts::ClientExecutable}) {
        const QString path = paths::hostJoin(m_settings.installFolder(), name);
        if (!QFileInfo(path).isFile())
            return end(End::Failed, Failure::raised(texts::missingAfterExtraction(path)));
    }
    const bool registered = m_settings.registry
                            && updateSampRegistry(*m_settings.registry, m_settings.baseFolder.toStdU16String(),
                                                  paths::hostStyle(), std::cout);
    if (!registered)
        emit warning(texts::RegistryWarning);

    // The game is installed and registered by now: an archive that will not go away is
    // worth a warning, not a failed install.
    QFile archive(m_settings.archivePath());
    if (!archive.remove())
        emit warning(texts::ArchiveNotDeletedWarning + m_settings.archivePath() + QStringLiteral(": ")
                     + archive.errorString());
    QFile::remove(ArchiveDownload::validatorPath(m_settings.archivePath()));
    QDir().rmdir(m_settings.downloadsFolder()); // only when nothing else is in it
    end(End::Success);
}

Failure InstallRun::withWhatToDo(Failure failure) const
{
    // What is on disk is not lost: the next press goes on from it.
    const QFileInfo archive(m_settings.archivePath());
    if (archive.isFile() && archive.size() > 0 && QFileInfo::exists(ArchiveDownload::validatorPath(archive.filePath())))
        failure.text += texts::pressAgainToContinue(formatFixed(archive.size() / (1024.0 * 1024.0), 1));
    return failure;
}

void InstallRun::cancel()
{
    if (m_lookup)
        m_lookup->cancel();
    if (m_download)
        m_download->cancel();
    if (m_extraction)
        m_extraction->cancel();
    end(End::Cancelled);
}

void InstallRun::end(End how, std::optional<Failure> failure)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_lock)
        m_lock->unlock();
    emit ended(how, failure);
}
