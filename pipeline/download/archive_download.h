#pragma once
// Streams the archive from the direct link to disk on a worker thread, with figures after
// every chunk. A dropped or stalled connection is resumed from the bytes on disk (a Range
// request checked against the first answer), a few times with growing pauses; an expired
// link is looked up again once. A partial archive left by an earlier run is resumed when
// the small validator file beside it says which answer it came from.
#include "pipeline/common/failure.h"
#include "pipeline/common/thread_handoff.h"
#include "pipeline/disk/destination.h"
#include "pipeline/disk/owned_files.h"
#include "pipeline/disk/volume.h"
#include "pipeline/download/download_ranges.h"
#include "pipeline/download/download_status.h"
#include "pipeline/download/growth_trial.h"
#include "pipeline/download/http_transfer.h"
#include "pipeline/download/range_fetch.h"
#include "pipeline/download/record_keeper.h"
#include "pipeline/download/retry_policy.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Like every step of the install (the link lookup, the download, the extraction): after start(),
// finished() is emitted exactly once, on a later turn of the event loop, unless cancel() comes
// first; after cancel() the step emits nothing more.
class ArchiveDownload : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::int64_t()>; // wall clock in microseconds, thread-safe
    // A steady clock in milliseconds for the connections' watch: the trial's windows, the idle
    // rule. Read on the step's thread only.
    using SteadyClock = std::function<qint64()>;
    // The trial's verdict on one more connection (growth::judge).
    using Judge = std::function<growth::Verdict(const growth::Trial &)>;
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
        // Connections are added only while they pay off (growth_trial.h): the first one alone for
        // half a window from its first byte, then a second one on the archive's last probeBytes,
        // then one more each time the last one added brought at least growthShare of one's rate,
        // each measured over a window from the new connection's first byte; a "no" is looked at
        // once more, so that a round trip of 100-200 ms (slow start) does not decide.
        int growthWindowMs = 1000;
        qint64 probeBytes = 16 * 1024 * 1024;
        double growthShare = 0.6;
        Judge judge = growth::judge;
        // A first connection this fast is no capped one (about a gigabit line): it stays alone.
        qint64 enoughBytesPerSecond = qint64(100) * 1024 * 1024;
        // A piece whose connection brought nothing this long while others bring bytes is taken over
        // by a new connection.
        int idlePieceMs = 4000;
        // A record's gaps with less than this between them are fetched as one range.
        qint64 joinGapsBelow = 1024 * 1024;
        // The record of a download in pieces follows the disk in batches (record_keeper.h).
        qint64 recordBatchBytes = 64 * 1024 * 1024;
        int recordBatchMs = 2000;
        RecordKeeper::Flush flushData = {}; // none: owned_files::flushData
        SteadyClock steadyMs = {};           // none: a QElapsedTimer started with the step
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
    // The bytes of the archive on disk that a next run goes on from: the ranges the record names
    // (as far as the file holds them), else the file's size; 0 without a record.
    static qint64 keptBytes(const QString &archivePath);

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

    // One connection: its transfer (a thread of its own) and the request it is making.
    struct Connection {
        HttpTransfer transfer;
        bool busy = false;
        bool first = false;     // the attempt's first request (the archive from the bytes on disk on)
        bool takenOver = false; // let go for bringing nothing: its piece went to another
        int piece = -1;
        std::shared_ptr<std::atomic<qint64>> bytes = std::make_shared<std::atomic<qint64>>(0); // received, all its requests
        qint64 bytesSeen = 0;       // at the last look
        qint64 quietSinceMs = 0;    // since when it brought nothing (steady clock)
        qint64 lastBytesMs = -1;    // when it last brought bytes, on any of its requests
        qint64 startedMs = -1;      // its request sent (steady clock)
        qint64 answeredMs = -1;     // its answer accepted
    };

    // Whether more connections pay off: the first alone, then each new one on trial.
    enum class Growth { Off, Measuring, Trial, Settled };

    void attempt();
    void startFetch(Connection *connection, HttpTransfer::Request request, FetchRequest fetch);
    void lookAtBytes(Connection &connection, qint64 nowMs);
    void onAccepted(Connection *connection, int generation, const FetchAccepted &accepted);
    void onEnded(Connection *connection, int generation, FetchEnded ended);
    void act(const Decision &decision, Connection *connection, const FetchEnded &ended);
    void fetchNextPiece(Connection *connection, qint64 atMost = 0);
    bool openConnection(qint64 atMost);
    bool followWithTheRecord();
    void onWatch();
    void watchGrowth(qint64 nowMs);
    void watchIdlePieces(qint64 nowMs);
    bool mayTakeMorePieces() const;
    int busyConnections() const;
    void afterPieces();
    void stopAllConnections();
    void publishProgress();
    void retryLater(int pauseMs, const QString &reason);
    void finish(std::optional<Failure> failure);
    Failure failureFor(Decision::Why why, const FetchEnded &ended) const;
    Resume resumeFromEarlierRun() const;
    qint64 nowMs() const;

    Settings m_settings;
    QString m_link;
    QString m_url; // the address that gave the attempt's first answer: the pieces are asked of it
    Resume m_resume;
    RetryPolicy m_retry;
    std::shared_ptr<RecordKeeper> m_record;
    DownloadFigures m_published;
    bool m_publishedAny = false;
    bool m_ended = false;
    QTimer m_pause;
    QTimer m_watch;
    QElapsedTimer m_steady;
    ThreadHandoff *m_handoff = new ThreadHandoff(this); // the workers' reports, to this thread
    int m_generation = 0; // of the attempt: reports of an earlier one are no news
    std::vector<std::unique_ptr<Connection>> m_connections; // [0]: the attempt's first request
    // The attempt's first answer, once accepted.
    bool m_accepted = false;
    qint64 m_firstOffset = 0;          // where it went on from
    std::int64_t m_acceptedMicros = 0;
    std::shared_ptr<std::atomic<qint64>> m_received = std::make_shared<std::atomic<qint64>>(0); // by it, when in one piece
    std::shared_ptr<std::atomic<bool>> m_notifyPending = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::int64_t>> m_notifiedMicros = std::make_shared<std::atomic<std::int64_t>>(0);
    // In pieces: the table the first answer made.
    std::shared_ptr<DownloadRanges> m_ranges;
    qint64 m_rangesStartMicros = 0;
    qint64 m_rangesDoneAtStart = 0;
    QList<ByteSpan> m_keptAtStart; // ranges on disk from before the attempt (flushed then)
    bool m_recordFollows = false;  // the record names the ranges, flushed
    bool m_moreConnections = true; // false once extra connections stopped: the rest on one
    bool m_closedRangesWork = true; // false once the host refused or broke a piece's range
    int m_keepConnections = MaxConnections; // connections worth keeping busy
    Growth m_growth = Growth::Off;
    int m_trialWindow = 1;
    qint64 m_windowStartMs = -1; // -1: waiting for the first byte of the connection on trial
    qint64 m_windowStartBytes = 0;
    int m_windowMs = 0; // the window's length, from the answer time of the connection on trial
    double m_rateBefore = 0;
    Connection *m_onTrial = nullptr;
};
