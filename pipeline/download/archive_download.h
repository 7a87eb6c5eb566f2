#pragma once
// Streams the archive from the direct link to disk on a worker thread, with figures after
// every chunk. A dropped or stalled connection is resumed from the bytes on disk (a Range
// request checked against the first answer), a few times with growing pauses; an expired
// link is looked up again once. A partial archive left by an earlier run is resumed when
// the small validator file beside it says which answer it came from.
#include "pipeline/disk/destination.h"
#include "pipeline/download/download_ranges.h"
#include "pipeline/download/download_status.h"
#include "pipeline/common/failure.h"
#include "pipeline/download/http_transfer.h"
#include "pipeline/common/thread_handoff.h"
#include "pipeline/disk/owned_files.h"
#include "pipeline/disk/volume.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ArchiveSink;

// The files an earlier run left are trusted only this far.
namespace download_files {
// A validator that can go into If-Range: an ETag ("...", no controls) or an HTTP date, bounded.
bool isWellFormedValidator(QByteArrayView value);
} // namespace download_files

// Like every step of the install (the link lookup, the download, the extraction): after start(),
// finished() is emitted exactly once, on a later turn of the event loop, unless cancel() comes
// first; after cancel() the step emits nothing more.
class ArchiveDownload : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // wall clock in microseconds, thread-safe
    // Asks for a fresh direct link; answers with none when there is none.
    using Relookup = std::function<void(std::function<void(std::optional<QString>)>)>;

    struct Settings {
        QString archivePath;
        QString caFile;
        HttpLimits limits;
        RetryPolicy retry;
        Clock clock;
        FreeSpaceQuery freeSpace;
        Relookup relookup;
        FileSystemQuery fileSystem = systemFileSystem;
        // Pieces at once, where the server takes ranges: at most this many connections (1: one
        // connection, the whole archive in order), for an archive of at least minSplitBytes; a
        // connection that finishes takes half of the largest piece left, when both halves are at
        // least smallestStealBytes.
        int connections = connectionsFromEnvironment();
        qint64 minSplitBytes = 32 * 1024 * 1024;
        qint64 smallestStealBytes = 1024 * 1024;
        // Connections are added only while they help: the first one alone for this long, then a
        // second one on the archive's last probeBytes, then one more a window while the last one
        // added brought at least growthShare of what each of the others brings.
        int growthWindowMs = 500;
        qint64 probeBytes = 16 * 1024 * 1024;
        double growthShare = 0.6;
        // A first connection this fast is no capped one (about a gigabit line): it stays alone.
        qint64 enoughBytesPerSecond = 100 * 1024 * 1024;
    };

    static constexpr int DefaultConnections = 4;
    static constexpr int MaxConnections = 8;
    // ZELVAR_CONNECTIONS, 1 to 8; DefaultConnections when unset or not such a number.
    static int connectionsFromEnvironment();

    explicit ArchiveDownload(Settings settings, QObject *parent = nullptr);
    ~ArchiveDownload() override;

    void start(const QString &directLink);
    // Ends the transfer (the archive file closed on the transfer thread) or the pause; no
    // finished() follows.
    void cancel();

    // The validator file kept beside a partial archive, and beside a complete one until the
    // install is done.
    static QString validatorPath(const QString &archivePath);
    // Removes the archive the record beside it names, and the record; the reason when the archive
    // stays (something that is not the installer's is in its place).
    static std::optional<QString> removeArchive(const QString &archivePath);

signals:
    void progress(const DownloadProgress &progress);
    void reconnecting(const QString &notice);
    // The whole archive from an earlier run is on disk and the server's file is unchanged:
    // finished() follows without a download.
    void reused();
    // The bytes on disk did not fit the server's file any more: the download starts over.
    void restarted();
    // No failure: the whole archive is on disk and closed.
    void finished(std::optional<Failure> failure);

private:
    struct Resume {
        qint64 offset = 0;     // bytes on disk to go on from
        qint64 total = -1;     // the whole archive's length, -1 unknown
        QByteArray validator;  // ETag or Last-Modified of the first answer
        bool complete = false; // all of it is on disk already
        bool owned = false;    // the file on disk is the installer's own: it may be emptied
        owned_files::Identity identity;
        QString inTheWay;      // something not the installer's is in the archive's place
        QList<ByteSpan> done;  // the ranges on disk when they are not just the first `offset` bytes

        // Bytes on disk that the next answer goes on from: the first ones, or ranges.
        bool keepsBytes() const { return offset > 0 || !done.isEmpty(); }

        // From the first byte again, the file on disk still the installer's.
        Resume startedOver() const
        {
            Resume fresh;
            fresh.owned = owned;
            fresh.identity = identity;
            return fresh;
        }
    };

    // One connection: its transfer (a thread of its own) and the answer it is taking.
    struct Connection {
        HttpTransfer transfer;
        std::shared_ptr<ArchiveSink> sink;
        bool busy = false;
    };

    void attempt();
    void onTransferEnded(const HttpOutcome &outcome);
    void onSplit();
    void fetchNextPiece(Connection *connection, qint64 atMost = 0);
    void onGrowthCheck();
    bool mayTakeMorePieces() const;
    enum class PieceEnd { Done, Dropped, Failed };
    void adoptFirstAnswer();
    void onFirstPieceEnded(const HttpOutcome &outcome);
    void onPieceEnded(Connection *connection, const HttpOutcome &outcome);
    void pieceEnded(Connection *connection, const ArchiveSink &sink, const HttpOutcome &outcome);
    bool anyConnectionBusy() const;
    void afterConnectionEnded(PieceEnd how, const QString &reason);
    void stopAllConnections();
    void publishProgress();
    void retryOrFail(const QString &reason);
    void finish(std::optional<Failure> failure);
    Resume resumeFromEarlierRun() const;
    void notifyLater();

    Settings m_settings;
    QString m_link;
    Resume m_resume;
    RetryPolicy m_retry;
    DownloadFigures m_published;
    bool m_publishedAny = false;
    bool m_relookedUp = false;
    bool m_ended = false;
    std::shared_ptr<ArchiveSink> m_sink; // the first answer of the attempt
    HttpTransfer m_transfer;
    QTimer m_pause;
    // Pieces at once: the table the first answer made, and the connections besides the first.
    std::shared_ptr<DownloadRanges> m_ranges;
    std::vector<std::unique_ptr<Connection>> m_connections; // [0]: the first answer's, once it is done
    bool m_moreConnections = true; // false once the host refused one: no more for this download
    // Whether more connections help: measured on the first alone, then with a second.
    enum class Growth { Measuring, Probing, Growing, Settled };
    Growth m_growth = Growth::Measuring;
    QTimer m_growthTimer;
    qint64 m_growthMarkBytes = 0;
    QElapsedTimer m_growthClock;
    ThreadHandoff *m_handoff = new ThreadHandoff(this); // the workers' notices, to this thread
    double m_lastRate = 0;  // bytes per second with one connection fewer
    int m_growing = 1;      // connections opened so far
    int m_keepConnections = MaxConnections; // connections worth keeping busy
    int m_pieceDrops = 0;          // pieces dropped while others went on
    qint64 m_rangesStartMicros = 0;
    qint64 m_rangesDoneAtStart = 0;
    bool m_adopted = false;       // the first answer's head is read into m_resume
    bool m_piecesStarted = false; // the other connections were opened
    bool m_firstEnded = false;    // the first answer's transfer is over
    QString m_piecesFailure;      // a fault no other attempt mends, said once the others stop
    static constexpr int MaxPieceDrops = 20;
};
