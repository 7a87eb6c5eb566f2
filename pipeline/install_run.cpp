#include "pipeline/install_run.h"

#include "pipeline/system/game_entries.h"
#include "pipeline/disk/host_paths.h"
#include "pipeline/common/outside_text.h"
#include "pipeline/disk/owned_files.h"
#include "pipeline/common/run_details.h"
#include "pipeline/system/samp_registry.h"
#include "pipeline/disk/file_names.h"
#include "pipeline/common/texts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <iostream>

QString InstallSettings::installFolder() const { return paths::installFolderOf(baseFolder); }
QString InstallSettings::downloadsFolder() const { return paths::hostJoin(baseFolder, file_names::DownloadsFolder); }
QString InstallSettings::archivePath() const { return paths::hostJoin(downloadsFolder(), file_names::Archive); }
QString InstallSettings::lockPath() const { return paths::hostJoin(downloadsFolder(), file_names::Lock); }
QString InstallSettings::downloadsMarkerPath() const
{
    return paths::hostJoin(downloadsFolder(), file_names::DownloadsMarker);
}

InstallRun::InstallRun(InstallSettings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings)) {}

InstallRun::~InstallRun()
{
    m_ended = true; // a run destroyed mid-way reports nothing more
    cancel();
}

std::optional<Failure> InstallRun::lock()
{
    // One installer per base folder: a second one would share the archive's path. The lock goes
    // in the downloads folder, which the installer may create where a drive's root takes folders
    // but no files (C:\ for a standard user).
    if (auto failure = destination::makeFolder(m_settings.baseFolder))
        return Failure::plain(Failure::Kind::Folder, volume::withProtectionHint(m_settings.baseFolder, failure->text(),
                                                                                m_settings.protectedFolders));
    if (auto failure = prepareDownloadsFolder())
        return failure;
    const QString path = m_settings.lockPath();
    const QString shownPath = QDir::toNativeSeparators(path);
    auto unusable = [&](const QString &reason) {
        leaveUnusedFolders();
        return Failure::plain(Failure::Kind::Lock, texts::lockNotUsable(shownPath, reason));
    };
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return unusable(info.isDir() ? texts::AFolderHasThatName : texts::NotAPlainFile);
    // A lock file is a few bytes: a big one is not the installer's, and is not read (Qt reads a
    // lock file's lines whole).
    if (info.size() > MaxLockFileBytes)
        return unusable(texts::notALockFile(info.size()));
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
            // whether that installer still runs cannot be known here; the message says where, and
            // how to clear a lock that installer left.
            const bool elsewhere = !host.isEmpty() && host != QSysInfo::machineHostName();
            leaveUnusedFolders();
            return Failure::plain(Failure::Kind::AnotherInstaller,
                                  texts::AnotherInstallUnderWay + folder
                                      + (elsewhere ? texts::onComputer(host) + texts::clearOthersLock(shownPath) : QString()));
        }
        // Nothing readable in it a while after it was made (cut short by a power loss, say): no
        // installer holds it. Cleared, and taken.
        if (info.lastModified().secsTo(QDateTime::currentDateTime()) > 10 && m_lock->removeStaleLockFile()
            && m_lock->tryLock(0))
            return std::nullopt;
        return unusable(texts::CannotBeRead);
    }
    case QLockFile::PermissionError:
        // Refused in a folder Windows protects: the message says what to do.
        return unusable(volume::withProtectionHint(m_settings.downloadsFolder(), texts::PermissionDenied,
                                                   m_settings.protectedFolders));
    case QLockFile::NoError:
    case QLockFile::UnknownError:
        break;
    }
    // Qt says only that it could not be written: a full disk is the usual reason.
    const qint64 free = systemFreeSpace(m_settings.downloadsFolder());
    return unusable(free >= 0 && free < 64 * 1024 ? texts::NoSpaceLeft : texts::CannotBeCreated);
}

std::optional<Failure> InstallRun::prepareDownloadsFolder()
{
    // The player's own folder of that name (on Windows, with the home folder as base, their
    // Downloads) is used but never removed; one the installer makes gets a marker inside, so that
    // a later run knows it may remove it once it is empty.
    const QString folder = m_settings.downloadsFolder();
    const QFileInfo info(folder);
    if (info.isSymLink() || info.isJunction() || (info.isDir() && !owned_files::isRealFolder(folder)))
        return Failure::plain(Failure::Kind::Folder, texts::folderNotUsable(QDir::toNativeSeparators(folder), texts::LinkLeftAlone));
    if (info.isDir())
        return std::nullopt;
    if (auto failure = destination::makeFolder(folder))
        return Failure::plain(Failure::Kind::Folder, volume::withProtectionHint(folder, failure->text(), m_settings.protectedFolders));
    m_madeDownloadsFolder = true;
    if (const auto why = owned_files::writeWhole(folder, file_names::DownloadsMarker, texts::DownloadsMarkerText.toUtf8()))
        return Failure::plain(Failure::Kind::Disk,
                              texts::cannotWrite(QDir::toNativeSeparators(m_settings.downloadsMarkerPath()),
                                                 volume::withProtectionHint(folder, *why, m_settings.protectedFolders)));
    return std::nullopt;
}

void InstallRun::leaveUnusedFolders()
{
    // Folders this run made for nothing (it ended before its first byte) go again; a folder with
    // anything else in it stays.
    if (m_madeInstallFolder)
        QDir().rmdir(m_settings.installFolder());
    if (m_madeDownloadsFolder)
        removeDownloadsFolderIfOurs();
    m_madeInstallFolder = m_madeDownloadsFolder = false;
}

void InstallRun::removeDownloadsFolderIfOurs()
{
    const QString folder = m_settings.downloadsFolder();
    if (!owned_files::isRealFolder(folder) || !owned_files::plainFile(folder, file_names::DownloadsMarker))
        return; // the player's own folder
    const QStringList inside = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (inside != QStringList{file_names::DownloadsMarker})
        return;
    owned_files::removeFile(folder, file_names::DownloadsMarker);
    QDir().rmdir(folder);
}

void InstallRun::start()
{
    // What the team needs to know of the PC and the folder, for the details a player hands over.
    run_details::clear();
    const QString base = m_settings.baseFolder;
    qCInfo(lcRun).noquote() << "Zelvar Installer" << ZELVAR_VERSION << "on" << QSysInfo::prettyProductName()
                            << QSysInfo::kernelVersion() << QSysInfo::currentCpuArchitecture();
    qCInfo(lcRun).noquote() << "base folder" << QDir::toNativeSeparators(base) << "on"
                            << (m_settings.fileSystem ? m_settings.fileSystem(base) : QString()) << "with"
                            << (m_settings.freeSpace ? formatSize(m_settings.freeSpace(base)) : QString()) << "free";
    emit lookupStarted();
    lookUp([this](std::optional<QString> link, std::optional<Failure> failure) {
        if (!link)
            return end(End::NoLink, failure);
        onLink(*link);
    });
}

void InstallRun::lookUp(std::function<void(std::optional<QString>, std::optional<Failure>)> answer)
{
    m_lookup = std::make_unique<LinkLookup>(
        LinkLookup::Settings{m_settings.caFile, m_settings.limits, LinkLookup::Settings{}.pageCap, m_settings.lookupTiming});
    connect(m_lookup.get(), &LinkLookup::waiting, this, &InstallRun::lookupWaiting);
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
    // The destination is checked before the first byte is asked for.
    if (auto failure = prepareDownloadsFolder())
        return end(End::Failed, failure);
    if (auto failure = destination::prepareFolder(m_settings.downloadsFolder(), m_settings.protectedFolders))
        return end(End::Failed, failure);
    m_madeInstallFolder = !QFileInfo::exists(m_settings.installFolder());
    if (auto failure = destination::prepareFolder(m_settings.installFolder(), m_settings.protectedFolders))
        return end(End::Failed, failure);
    emit downloadRequested();

    ArchiveDownload::Settings download{m_settings.archivePath(), m_settings.caFile, m_settings.limits,
                                       m_settings.retry, m_settings.clock, m_settings.freeSpace, {}};
    // An expired direct link is looked up again on the share page.
    download.relookup = [this](std::function<void(std::optional<QString>)> answer) {
        lookUp([answer = std::move(answer)](std::optional<QString> link, std::optional<Failure>) { answer(link); });
    };
    download.fileSystem = m_settings.fileSystem;
    m_download = std::make_unique<ArchiveDownload>(std::move(download));
    connect(m_download.get(), &ArchiveDownload::progress, this, [this](const DownloadProgress &progress) {
        m_madeInstallFolder = m_madeDownloadsFolder = false; // bytes came: what was made stays
        emit downloadProgress(progress);
    });
    connect(m_download.get(), &ArchiveDownload::reconnecting, this, &InstallRun::reconnecting);
    connect(m_download.get(), &ArchiveDownload::reused, this, [this] {
        m_madeInstallFolder = m_madeDownloadsFolder = false; // an archive of an earlier run: they stay
        emit downloadReused();
    });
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
    ArchiveExtraction::Settings extraction = m_settings.extraction;
    extraction.fileSystem = m_settings.fileSystem;
    m_extraction = std::make_unique<ArchiveExtraction>(extraction);
    connect(m_extraction.get(), &ArchiveExtraction::progress, this, &InstallRun::extractionProgress);
    connect(m_extraction.get(), &ArchiveExtraction::finished, this, [this](std::optional<Failure> failure) {
        const QList<extracted_files::MissingFile> missing = m_extraction->missingFiles();
        m_extraction.release()->deleteLater();
        emit extractionEnded(!failure);
        if (!failure)
            return onExtracted(missing);
        // A broken archive is of no use to the next run; any other failure (no room, 7-Zip
        // stopped) leaves it for the next press to extract without downloading it again.
        Failure ended = *failure;
        if (ended.kind == Failure::Kind::ArchiveBroken) {
            ArchiveDownload::removeArchive(m_settings.archivePath());
            ended.archive = Failure::Archive::RemovedBroken;
        } else if (const qint64 kept = ArchiveDownload::keptBytes(m_settings.archivePath()); kept > 0) {
            ended.archive = Failure::Archive::Whole;
            ended.archiveBytes = kept;
        }
        end(End::Failed, ended);
    });
    m_extraction->start(m_settings.archivePath(), m_settings.installFolder());
}

void InstallRun::onExtracted(const QList<extracted_files::MissingFile> &missing)
{
    // Every file the archive lists and that is not on disk, for the team: the banner names a few.
    constexpr int MaxListed = 1000;
    for (qsizetype i = 0; i < std::min<qsizetype>(missing.size(), MaxListed); ++i) {
        const auto &file = missing[i];
        qCInfo(lcRun).noquote() << "not on disk after the extraction:" << outside::shown(file.path, 300)
                                << (file.foundSize < 0 ? QStringLiteral("(gone)")
                                                       : QStringLiteral("(%1 of %2 bytes)").arg(file.foundSize).arg(file.listedSize));
    }
    if (missing.size() > MaxListed)
        qCInfo(lcRun).noquote() << "and" << missing.size() - MaxListed << "more files not on disk";
    // An archive without the game or its client is no install, whatever 7-Zip said.
    for (const QString &name : {file_names::GameExecutable, file_names::ClientExecutable}) {
        const QString path = paths::hostJoin(m_settings.installFolder(), name);
        if (!QFileInfo(path).isFile())
            return end(End::Failed, Failure::raised(Failure::Kind::Incomplete, texts::missingAfterExtraction(path)));
    }
    // Any other file taken away is a warning: the game may still start, and the player learns
    // where to get the files back.
    if (!missing.isEmpty()) {
        QStringList shown;
        for (const auto &file : missing)
            shown << outside::shown(QDir::toNativeSeparators(file.path), 120);
        emit warning(texts::filesTakenAway(shown, QDir::toNativeSeparators(m_settings.installFolder())));
    }
    bool registered = false;
    if (m_settings.registry) {
        const RegistryWrite written = updateSampRegistry(*m_settings.registry, m_settings.baseFolder.toStdU16String(),
                                                         paths::hostStyle());
        registered = written.written;
        // A failure raised on the way is the one line the program prints for diagnosis.
        if (!written.raised.empty())
            std::cout << texts::registryError(QString::fromStdString(written.raised)).toStdString() << std::endl;
        qCInfo(lcRun).noquote() << "registry: gta_sa_exe" << (registered ? "written" : "not written")
                                << QString::fromStdString(written.raised);
    }
    if (!registered)
        emit warning(texts::RegistryWarning);
    // Shortcuts, the removal program and the Apps & features entry (Windows): what cannot be
    // written is a warning, never a failed install.
    const QString removal = m_settings.removalProgram.isEmpty()
                                ? paths::hostJoin(QCoreApplication::applicationDirPath(), file_names::RemovalProgram)
                                : m_settings.removalProgram;
    for (const QString &problem : game_entries::write({m_settings.installFolder(), removal, QStringLiteral(ZELVAR_VERSION)}))
        emit warning(problem);

    // The game is installed and registered by now: an archive that will not go away is
    // worth a warning, not a failed install.
    if (const auto why = ArchiveDownload::removeArchive(m_settings.archivePath()))
        emit warning(texts::ArchiveNotDeletedWarning + QDir::toNativeSeparators(m_settings.archivePath())
                     + QStringLiteral(": ") + *why);
    m_removeDownloadsFolder = true; // once the lock in it is let go
    end(End::Success);
}

Failure InstallRun::withWhatToDo(Failure failure) const
{
    // What is on disk is not lost: the next press goes on from it.
    const QFileInfo archive(m_settings.archivePath());
    if (const qint64 kept = ArchiveDownload::keptBytes(archive.filePath()); archive.isFile() && kept > 0) {
        failure.archive = Failure::Archive::Partial;
        failure.archiveBytes = kept;
    }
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
    static const char *const ends[] = {"success", "no link", "failed", "cancelled"};
    qCInfo(lcRun).noquote() << "run ended:"
                            << QLatin1String(ends[int(how)])
                                   + (failure ? QStringLiteral("; failure kind: ") + QLatin1String(failure->kindName())
                                                    + QStringLiteral("; ") + failure->banner()
                                              : QString());
    if (m_lock)
        m_lock->unlock();
    if (how == End::Success && m_removeDownloadsFolder)
        removeDownloadsFolderIfOurs(); // only the installer's own, and only when nothing else is in it
    else if (how != End::Success)
        leaveUnusedFolders();
    emit ended(how, failure);
}
