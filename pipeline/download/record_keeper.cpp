#include "pipeline/download/record_keeper.h"

#include "pipeline/common/invariant.h"
#include "pipeline/common/run_details.h"
#include "pipeline/disk/owned_files.h"

#include <QFileInfo>

#include <chrono>

RecordKeeper::RecordKeeper(Settings settings) : m_settings(std::move(settings))
{
    if (!m_settings.flush)
        m_settings.flush = owned_files::flushData;
}

RecordKeeper::~RecordKeeper() { stop(); }

std::optional<QString> RecordKeeper::write(const ResumeRecord &record, bool durable)
{
    std::lock_guard lock(m_writing);
    return record.write(m_settings.archivePath, durable);
}

std::optional<QString> RecordKeeper::follow(std::shared_ptr<DownloadRanges> ranges, ResumeRecord base,
                                            QList<ByteSpan> flushed)
{
    stop();
    const QFileInfo archive(m_settings.archivePath);
    const owned_files::Opened opened =
        owned_files::openForWriting(archive.absolutePath(), archive.fileName(), owned_files::Mode::Existing);
    if (opened.fd < 0)
        return opened.error;
    if (!base.file.isEmpty() && opened.identity != base.file) {
        owned_files::closeDescriptor(opened.fd);
        return QStringLiteral("the archive is another file now");
    }
    base.done = std::move(flushed);
    {
        std::lock_guard lock(m_writing);
        if (const auto why = base.write(m_settings.archivePath, false)) {
            owned_files::closeDescriptor(opened.fd);
            return why;
        }
        m_ranges = std::move(ranges);
        m_base = std::move(base);
        m_fd = opened.fd;
    }
    {
        std::lock_guard lock(m_mutex);
        m_unflushed = 0;
        m_stopping = false;
        m_following = true;
    }
    m_thread = std::thread([this] { run(); });
    return std::nullopt;
}

void RecordKeeper::wrote(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    if (!m_following)
        return;
    m_unflushed += bytes;
    if (m_unflushed >= m_settings.batchBytes)
        m_wake.notify_one();
}

void RecordKeeper::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, std::chrono::milliseconds(m_settings.batchMs),
                        [this] { return m_stopping || m_unflushed >= m_settings.batchBytes; });
        if (m_stopping)
            break;
        if (m_unflushed == 0)
            continue;
        m_unflushed = 0;
        lock.unlock();
        {
            std::lock_guard writing(m_writing);
            flushAndRecord();
        }
        lock.lock();
    }
}

void RecordKeeper::flushAndRecord()
{
    if (!m_ranges || m_fd < 0)
        return;
    // What is written by now; flushed, it may be named.
    const QList<ByteSpan> written = m_ranges->done();
    if (const auto why = m_settings.flush(m_fd)) {
        qCInfo(lcDownload).noquote() << "the archive could not be flushed to disk:" << *why;
        return;
    }
    // The ranges named lie inside the file as it is on disk.
    ZELVAR_INVARIANT(written.isEmpty() || written.last().end <= owned_files::sizeOf(m_fd));
    ResumeRecord record = m_base;
    record.done = written;
    // Not written (held by another program a moment, say): the next batch tries again.
    if (const auto why = record.write(m_settings.archivePath, false))
        qCInfo(lcDownload).noquote() << "the record could not be written:" << *why;
}

void RecordKeeper::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_following)
            return;
        m_stopping = true;
        m_following = false;
        m_wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard writing(m_writing);
    flushAndRecord();
    owned_files::closeDescriptor(m_fd);
    m_fd = -1;
    m_ranges.reset();
}
