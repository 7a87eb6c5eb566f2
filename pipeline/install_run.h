#pragma once
// One install, step by step: link lookup, checks of the destination, download, extraction,
// the registry entry, the deletion of the archive. Knows nothing of the screen: it reports
// typed events, and whoever shows them turns them into texts and banners.
#include "pipeline/download/archive_download.h"
#include "pipeline/extraction/archive_extraction.h"
#include "pipeline/disk/destination.h"
#include "pipeline/common/failure.h"
#include "pipeline/download/http_transfer.h"
#include "pipeline/lookup/link_lookup.h"
#include "pipeline/extraction/sevenzip_output.h"
#include "pipeline/disk/volume.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

struct RegistryApi;

struct InstallSettings {
    QString sharePageUrl;
    QString caFile;        // trusted besides the system's store; empty: none
    QString baseFolder;    // chosen by the user; holds the install and downloads folders and the lock
    RegistryApi *registry = nullptr;
    ArchiveDownload::Clock clock;
    HttpLimits limits;
    LinkLookup::Timing lookupTiming;
    RetryPolicy retry;
    FreeSpaceQuery freeSpace = systemFreeSpace;
    FileSystemQuery fileSystem = systemFileSystem;
    QStringList protectedFolders = volume::protectedFolders();
    ArchiveExtraction::Settings extraction;
    QString removalProgram; // shipped beside the program; empty: zelvar-uninstall.exe in the program's folder

    QString installFolder() const;
    QString downloadsFolder() const;
    QString archivePath() const;
    QString lockPath() const;
    QString downloadsMarkerPath() const;
};

class InstallRun : public QObject {
    Q_OBJECT
public:
    enum class End { Success, NoLink, Failed, Cancelled };

    explicit InstallRun(InstallSettings settings, QObject *parent = nullptr);
    ~InstallRun() override;

    // Takes the base folder's install lock (creating the base folder when it is gone). Call
    // before start(). The failure's kind is AnotherInstaller when a live installer holds it.
    std::optional<Failure> lock();
    void start();
    // Stops the step that runs (transfer and archive file closed, 7-Zip ended without
    // waiting) and ends the run with End::Cancelled.
    void cancel();

    const InstallSettings &settings() const { return m_settings; }
    qint64 sevenZipProcessId() const { return m_extraction ? m_extraction->processId() : 0; }

signals:
    void lookupStarted();
    // The file host asked for a wait before the link: the seconds left, counting down.
    void lookupWaiting(qint64 secondsLeft);
    void linkFound();
    void downloadRequested();
    void downloadProgress(const DownloadProgress &progress);
    void reconnecting(const QString &notice);
    // The archive of an earlier run is whole and unchanged on the server: no download.
    void downloadReused();
    // The bytes on disk no longer fit the server's archive: the download starts over.
    void downloadRestarted();
    void downloaded();
    void extractionStarted();
    void extractionProgress(const ExtractionReport &report);
    void extractionEnded(bool succeeded);
    void warning(const QString &message);
    // The last event of every run; `failure` is set for NoLink (the lookup's) and Failed.
    void ended(InstallRun::End end, std::optional<Failure> failure);

private:
    void lookUp(std::function<void(std::optional<QString> link, std::optional<Failure> failure)> answer);
    void onLink(const QString &link);
    void onDownloaded();
    void onExtracted(const QList<extracted_files::MissingFile> &missing);
    void end(End end, std::optional<Failure> failure = std::nullopt);
    std::optional<Failure> prepareDownloadsFolder();
    void leaveUnusedFolders();
    void removeDownloadsFolderIfOurs();
    // The failure, with how the next press goes on from a partial archive, when one is kept.
    Failure withWhatToDo(Failure failure) const;

    InstallSettings m_settings;
    std::unique_ptr<QLockFile> m_lock;
    // The step under way, owned here; a finished step is let go (deleted on a later turn), a
    // cancelled one goes with the run.
    std::unique_ptr<LinkLookup> m_lookup;
    std::unique_ptr<ArchiveDownload> m_download;
    std::unique_ptr<ArchiveExtraction> m_extraction;
    bool m_ended = false;
    bool m_madeDownloadsFolder = false; // by this run, with nothing downloaded into it yet
    bool m_madeInstallFolder = false;   // by this run, with nothing downloaded for it yet
    bool m_removeDownloadsFolder = false;
    static constexpr qint64 MaxLockFileBytes = 4096;
};
