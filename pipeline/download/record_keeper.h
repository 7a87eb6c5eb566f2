#pragma once
// The one writer of the record beside the archive. The first record of an answer is written at
// once, before the answer's first byte goes to disk. A download in pieces then has its ranges
// recorded in batches on a thread of its own: the archive's data is flushed to the disk first
// (fdatasync, FlushFileBuffers on Windows), and only the ranges that were on disk before the flush
// enter the record. So after a power loss too, the record never names a byte the disk did not get.
// A rewrite that fails is tried again with the next batch.
#include "pipeline/download/download_ranges.h"
#include "pipeline/download/resume_record.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class RecordKeeper {
public:
    // Puts the data written through a descriptor of the file on the disk; the reason when not.
    using Flush = std::function<std::optional<QString>(int fd)>;

    struct Settings {
        QString archivePath;
        qint64 batchBytes = 64 * 1024 * 1024; // flushed and recorded after this many bytes...
        int batchMs = 2000;                    // ... or this long, whichever comes first
        Flush flush;                           // none: owned_files::flushData
    };

    explicit RecordKeeper(Settings settings);
    ~RecordKeeper(); // stop()

    // Writes `record` now, from any thread: the reason when it could not be written.
    std::optional<QString> write(const ResumeRecord &record, bool durable = true);
    // From now on the record names the ranges of `ranges` that are flushed. `base` gives the
    // validator, length and file; `flushed`, the ranges known to be on disk already (an earlier
    // run's). Writes that record at once: the reason when it could not be written.
    std::optional<QString> follow(std::shared_ptr<DownloadRanges> ranges, ResumeRecord base, QList<ByteSpan> flushed);
    // `bytes` more of the archive are written (any thread).
    void wrote(qint64 bytes);
    // Flushes and records once more what the writers put on disk, and stops following. Call once
    // the writers are done.
    void stop();

private:
    void run();
    void flushAndRecord(); // with m_writing held

    Settings m_settings;
    std::mutex m_writing; // one record write at a time
    std::shared_ptr<DownloadRanges> m_ranges;
    ResumeRecord m_base;
    int m_fd = -1; // the keeper's own descriptor of the archive, for the flushes

    std::mutex m_mutex; // the batch and the thread's state
    std::condition_variable m_wake;
    qint64 m_unflushed = 0;
    bool m_stopping = false;
    bool m_following = false;
    std::thread m_thread;
};
