#pragma once
// Extracts the archive with the shipped 7-Zip console program. First a listing: an archive
// that needs a password, or that will not fit on the install folder's volume, fails before
// anything is written. Then the extraction, whose percentages become reports.
#include "pipeline/disk/destination.h"
#include "pipeline/extraction/extracted_files.h"
#include "pipeline/common/failure.h"
#include "pipeline/extraction/sevenzip_output.h"
#include "pipeline/disk/volume.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <functional>
#include <optional>

struct ExtractionSettings {
    QString programSource = QStringLiteral(":/assets/7za.exe"); // copied out before each run
    QString tempRoot;                                           // empty: the system's temporary folder
    FreeSpaceQuery freeSpace = systemFreeSpace;
    FileSystemQuery fileSystem = systemFileSystem;
    int silenceLimitMs = 10 * 60 * 1000; // 7-Zip reports progress often: this long without a word is a hang
    // After 7-Zip ended well, every listed file is looked for at once and again this much later:
    // an antivirus often takes a file it dislikes a moment after it was written.
    int recheckAfterMs = 3000;
    // Calls its argument when the files are to be looked at again; none: after recheckAfterMs.
    // (A test hands over the moment its stand-in antivirus has done its work.)
    std::function<void(std::function<void()>)> recheckWhen;
};

// Like every step of the install (the link lookup, the download, the extraction): after start(),
// finished() is emitted exactly once, on a later turn of the event loop, unless cancel() comes
// first; after cancel() the step emits nothing more.
class ArchiveExtraction : public QObject {
    Q_OBJECT
public:
    using Settings = ExtractionSettings;

    explicit ArchiveExtraction(Settings settings = {}, QObject *parent = nullptr);
    ~ArchiveExtraction() override;

    void start(const QString &archivePath, const QString &installFolder);
    // Ends 7-Zip without waiting for it; no finished() follows.
    void cancel();
    // The running 7-Zip's process id, 0 when none.
    qint64 processId() const;
    // After a successful finish: the listed files not on disk (or shorter) at either check.
    const QList<extracted_files::MissingFile> &missingFiles() const { return m_missing; }
    // The files the listing named, once the extraction has started.
    const QList<extracted_files::ListedFile> &listedFiles() const { return m_files; }

    // Copies the program into a new folder under `tempRoot` (the system's temporary folder
    // when empty, which must exist). The copy stays there after the extraction.
    static OrFailure<QString> getExecutable(const QString &source, const QString &tempRoot = {});
    // x <archive> -o<folder> -y -bsp1, and UTF-8 names and messages on every system.
    static QStringList arguments(const QString &archivePath, const QString &installFolder);
    static QStringList listingArguments(const QString &archivePath);
    // The unpacked size from a technical listing (-slt); none when an entry is encrypted.
    struct Listing {
        qint64 unpackedBytes = 0;
        qint64 largestFile = 0;
        bool encrypted = false;
    };
    static Listing readListing(const QString &listing);

signals:
    void progress(const ExtractionReport &report);
    void finished(std::optional<Failure> failure);

private:
    enum class Stage { Idle, Listing, Extracting, Checking, Ended };
    void run(const QStringList &arguments);
    void onStandardOutput();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onListed(bool ok);
    void finish(std::optional<Failure> failure);
    void stopProcess();
    void finishLater(const Failure &failure);
    void checkFiles();

    Settings m_settings;
    Stage m_stage = Stage::Idle;
    QString m_program;
    QString m_archivePath;
    QString m_installFolder;
    QProcess *m_process = nullptr;
    QStringDecoder m_outDecoder{QStringDecoder::Utf8};
    QByteArray m_outBytes; // the listing
    static constexpr qsizetype ListingCap = 64 * 1024 * 1024;
    OutputEnds m_errors; // what 7-Zip says on its error output: its ends only
    SevenZipProgressReader m_reader;
    QTimer m_silence;
    QTimer m_recheck;
    QList<extracted_files::ListedFile> m_files;
    QList<extracted_files::MissingFile> m_missing;
};
