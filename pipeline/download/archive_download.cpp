#include "pipeline/download/archive_download.h"

#include "pipeline/disk/owned_files.h"
#include "pipeline/download/resume_record.h"
#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QJsonObject>
#include <QUrl>

#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// Chunks are gathered up to this size before they go to disk: few large writes.
constexpr qint64 WriteBlock = 1024 * 1024;
// Chunks this large go to disk as they are, without a copy.
constexpr qint64 DirectWrite = 16 * 1024;
// New figures reach the step at most this often (about a frame of the screen).
constexpr std::int64_t NotifyIntervalMicros = 15000;

bool linkExpired(int status) { return status == 403 || status == 404 || status == 410; }
bool serverBusy(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }


// A strong validator for If-Range: an ETag unless it is weak, else Last-Modified; none when
// neither is well formed.
QByteArray validatorOf(const HttpHead &head)
{
    if (!head.etag.isEmpty() && !head.etag.startsWith("W/") && download_files::isWellFormedValidator(head.etag))
        return head.etag;
    return download_files::isWellFormedValidator(head.lastModified) ? head.lastModified : QByteArray();
}

} // namespace

namespace download_files {

bool isWellFormedValidator(QByteArrayView value)
{
    if (value.isEmpty() || value.size() > 256)
        return false;
    // An ETag: "<characters other than controls, spaces and quotes>".
    if (value.startsWith('"')) {
        if (value.size() < 2 || !value.endsWith('"'))
            return false;
        for (const char c : value.sliced(1, value.size() - 2)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte == '"' || byte == 0x7F)
                return false;
        }
        return true;
    }
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    const QDateTime date =
        QLocale::c().toDateTime(QString::fromLatin1(value), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    return date.isValid();
}

} // namespace download_files

// Takes the answer on the worker thread: decides whether it fits, opens the archive file,
// writes the body and keeps the figures that the step publishes. The first answer of an attempt
// may start the archive in pieces (a table of ranges, when the server takes ranges); an answer to
// one piece's range writes that piece only.
class ArchiveSink : public HttpSink {
public:
    enum class Verdict { None, Accepted, Status, Restart, Expired, Busy, Refused, Unchanged, Declined, Changed };

    struct Start {
        QString path;
        qint64 offset = 0;
        qint64 total = -1;
        QByteArray validator;  // of the bytes on disk: every part must come from the same file
        bool complete = false; // the whole archive is on disk: only asks whether it is unchanged
        bool owned = false;    // an archive of the installer's own is there (else none may be)
        owned_files::Identity identity; // which file that is, when known
        bool retry = false;    // an attempt after a drop: a busy server or an expired link may say so
        ArchiveDownload::Clock clock;
        FreeSpaceQuery freeSpace;
        FileSystemQuery fileSystem;
        std::function<void()> notify; // once per batch of chunks: figures are ready
        // The first answer: the ranges on disk besides the first `offset` bytes, and when to split.
        QList<ByteSpan> done = {};
        int connections = 1;
        qint64 minSplitBytes = 0;
        qint64 smallestStealBytes = 1;
        std::function<void()> split = {}; // the table is made and more connections may start
        // An answer to one piece's range: the table and the piece.
        std::shared_ptr<DownloadRanges> ranges = {};
        int piece = -1;
        ByteSpan asked = {}; // the range the request asked for
    };

    explicit ArchiveSink(Start start)
        : m_in(std::move(start)), m_offset(m_in.offset), m_total(m_in.total), m_ranges(m_in.ranges), m_piece(m_in.piece)
    {
    }

    bool head(const HttpHead &head) override
    {
        m_status = head.status;
        if (m_piece >= 0)
            return pieceHead(head);
        // Bytes of an earlier answer are on disk: the first ones, or ranges (which may leave the
        // first bytes missing).
        const bool resuming = m_offset > 0 || !m_in.done.isEmpty();
        if (m_in.complete && head.status == 206) {
            // The last byte, from the same file: what is on disk is the archive.
            qint64 first = 0, last = 0, total = 0;
            if (http::parseContentRange(head.contentRange, &first, &last, &total) && first == m_total - 1
                && total == m_total && sameFile(head))
                return refuse(Verdict::Unchanged);
            return refuse(Verdict::Restart);
        }
        if (resuming && head.status == 206) {
            // A server that ignores If-Range answers 206 for a changed file too: its validator says.
            qint64 first = 0, last = 0, total = 0;
            if (!http::parseContentRange(head.contentRange, &first, &last, &total) || first != m_offset
                || (m_total >= 0 && total != m_total) || !sameFile(head))
                return refuse(Verdict::Restart);
            if (total >= 0)
                m_total = total;
        } else if (resuming && head.status == 200) {
            m_offset = 0; // the server sends the whole archive again: start over
            m_in.done.clear();
            m_total = head.contentLength;
        } else if (resuming && head.status == 416) {
            return refuse(Verdict::Restart); // the server will not serve that range: from the start
        } else if ((resuming || m_in.retry) && linkExpired(head.status)) {
            return refuse(Verdict::Expired);
        } else if ((resuming || m_in.retry) && serverBusy(head.status)) {
            return refuse(Verdict::Busy);
        } else if (head.status != 200) {
            return refuse(Verdict::Status);
        } else {
            m_total = head.contentLength;
        }
        // What is on disk already and stays: the first `offset` bytes, or the recorded ranges.
        m_kept = m_offset > 0 || !m_in.done.isEmpty();
        QList<ByteSpan> onDisk = m_in.done;
        if (onDisk.isEmpty() && m_offset > 0)
            onDisk = {{0, m_offset}};
        qint64 doneBytes = 0;
        qint64 doneEnd = 0;
        for (const ByteSpan &span : onDisk) {
            doneBytes += span.end - span.first;
            doneEnd = std::max(doneEnd, span.end);
        }
        const QString folder = QFileInfo(m_in.path).absolutePath();
        // Starting over empties the file on disk first: its bytes count as free.
        const qint64 freed = m_kept ? 0 : std::max<qint64>(0, QFileInfo(m_in.path).size());
        if (m_total > 0)
            if (auto failure = destination::checkFreeSpace(folder, m_total - doneBytes - freed, m_in.freeSpace))
                return refuse(Verdict::Refused, *failure);
        // A FAT32 drive (a USB stick, often) holds no file of 4 GB: said before the first byte, not
        // at the 4 GB mark.
        if (m_total > volume::FatLargestFile && m_in.fileSystem)
            if (auto failure = volume::checkFileFits(folder, m_in.fileSystem(folder), m_total, texts::TheArchive))
                return refuse(Verdict::Refused, *failure);

        // Opened without following links, checked on the handle: what was looked at before the
        // first byte is what is written, whatever was put in its place since.
        const QFileInfo where(m_in.path);
        using owned_files::Mode;
        const bool ranged = !m_in.done.isEmpty(); // ranges after the offset are on disk
        const Mode mode = ranged ? Mode::Existing : m_offset > 0 ? Mode::Append : m_in.owned ? Mode::Truncate : Mode::CreateNew;
        if (auto refused = open(mode))
            return refuse(Verdict::Refused, *refused);
        if (m_kept && (ranged ? m_file.size() < doneEnd : m_file.size() != m_offset)) {
            m_file.close();
            return refuse(Verdict::Restart);
        }
        if (ranged && !m_file.seek(m_offset)) {
            m_file.close();
            return refuse(Verdict::Restart);
        }
        if (!m_kept)
            m_validator = validatorOf(head);
        m_url = head.url;
        const QByteArray validator = m_kept ? m_in.validator : m_validator;
        // In pieces at once where the server takes ranges and names the file strongly, or where
        // pieces of an earlier download are on disk.
        const bool splittable = m_in.connections > 1 && (head.status == 206 || head.acceptsRanges) && !validator.isEmpty()
                                && m_total >= std::max<qint64>(1, m_in.minSplitBytes);
        if ((splittable || ranged) && m_total > 0) {
            auto ranges = std::make_shared<DownloadRanges>(m_total, m_kept ? onDisk : QList<ByteSpan>(),
                                                           m_in.smallestStealBytes);
            if (ranged)
                ranges->markSplit(); // bytes of other pieces may lie past the recorded ones
            m_piece = ranges->assignAt(m_offset);
            if (m_piece < 0) {
                m_file.close();
                return refuse(Verdict::Restart);
            }
            if (splittable)
                owned_files::allowHoles(m_file.handle());
            std::lock_guard lock(m_mutex);
            m_ranges = std::move(ranges);
        }
        // The record says the archive is the installer's and where its bytes came from.
        if (const auto why = writeRecord(validator, true)) {
            m_file.close();
            if (mode == Mode::CreateNew)
                owned_files::removeFile(where.absolutePath(), where.fileName(), m_identity);
            return refuse(Verdict::Refused, Failure::plain(Failure::Kind::Disk,
                                                           texts::cannotWrite(QDir::toNativeSeparators(ResumeRecord::pathFor(m_in.path)), *why)));
        }
        accept();
        if (m_ranges && splittable && m_in.split)
            m_in.split();
        return true;
    }

    bool body(const char *data, qint64 size) override
    {
        bool pieceEnds = false;
        if (m_ranges) {
            // Only the bytes that belong to this piece: its end moves down when another
            // connection takes half of it.
            size = m_ranges->take(m_piece, size, &pieceEnds);
        }
        if (size > 0) {
            if (m_buffer.isEmpty() && size >= DirectWrite) {
                if (!write(data, size)) // large enough to go to disk as it is
                    return false;
            } else {
                m_buffer.append(data, size);
                if (m_buffer.size() >= WriteBlock && !flush())
                    return false;
            }
            m_transferred += size;
        }
        if (pieceEnds) {
            if (!flush())
                return false;
            m_pieceDone = true;
        }
        const std::int64_t now = m_in.clock();
        {
            std::lock_guard lock(m_mutex);
            m_figures = {m_total > 0 ? m_total : 0, m_offset + m_transferred, m_offset, now - m_startMicros};
        }
        // The screen shows one set of figures a frame: the step hears of new ones at most that
        // often, and of the last ones when the transfer ends.
        if (now - m_notifiedMicros >= NotifyIntervalMicros && !m_notifyPending.exchange(true)) {
            m_notifiedMicros = now;
            m_in.notify();
        }
        return !pieceEnds; // the piece is whole: the rest of the answer is another's
    }

    void end() override
    {
        if (m_file.isOpen()) {
            if (!m_writeFailed) // a buffer partly written must not go to disk again
                flush();
            m_file.close();
            recordProgress();
        }
    }

    // Read on the step's thread.
    std::optional<DownloadFigures> takeFigures()
    {
        m_notifyPending = false;
        std::lock_guard lock(m_mutex);
        if (m_verdict != Verdict::Accepted)
            return std::nullopt;
        return m_figures;
    }
    Verdict verdict() const { return m_verdict; }
    int status() const { return m_status; }
    const std::optional<Failure> &failure() const { return m_failure; }
    qint64 bytesOnDisk() const { return m_verdict == Verdict::Accepted ? m_offset + m_written : m_offset; }
    qint64 total() const { return m_total; }
    qint64 transferred() const { return m_written; }
    bool startedOver() const { return m_verdict == Verdict::Accepted && !m_kept; }
    const QByteArray &validator() const { return m_validator; }
    const owned_files::Identity &identity() const { return m_identity; }
    bool failedToWrite() const { return m_failure && m_verdict == Verdict::Accepted; }
    // The table of pieces this answer made or wrote into; none for an archive in one piece.
    std::shared_ptr<DownloadRanges> ranges()
    {
        std::lock_guard lock(m_mutex);
        return m_ranges;
    }
    int piece() const { return m_piece; }
    bool pieceDone() const { return m_pieceDone; }
    // The address that gave the first answer, redirects followed: the pieces are asked of it.
    const QString &url() const { return m_url; }

private:
    // A connection's answer to its piece's range: exactly that range of the same file, or it
    // stops (the host says no to more connections) or the whole download starts over (the file
    // on the server changed).
    bool pieceHead(const HttpHead &head)
    {
        // Exactly what was asked, though the piece may be shorter by now (half taken by another).
        const ByteSpan asked = m_in.asked;
        const bool otherFile = !sameFile(head) && (!head.etag.isEmpty() || !head.lastModified.isEmpty());
        if (head.status == 200 && otherFile)
            return refuse(Verdict::Changed);
        if (head.status != 206)
            return refuse(Verdict::Declined);
        qint64 first = 0, last = 0, total = 0;
        if (!http::parseContentRange(head.contentRange, &first, &last, &total) || first != asked.first
            || last != asked.end - 1 || total != m_ranges->total())
            return refuse(Verdict::Declined);
        if (otherFile)
            return refuse(Verdict::Changed);
        if (!sameFile(head))
            return refuse(Verdict::Declined); // a part that does not say which file it is from
        if (auto refused = open(owned_files::Mode::Existing))
            return refuse(Verdict::Refused, *refused);
        if (!m_file.seek(asked.first)) {
            const QString why = m_file.errorString();
            m_file.close();
            return refuse(Verdict::Refused, Failure::plain(Failure::Kind::Disk,
                                                           texts::cannotWrite(QDir::toNativeSeparators(m_in.path), why)));
        }
        m_offset = asked.first;
        m_validator = m_in.validator;
        // The record names the ranges before the first byte lands away from the others.
        if (const auto why = writeRecord(m_validator, false)) {
            m_file.close();
            return refuse(Verdict::Refused, Failure::plain(Failure::Kind::Disk,
                                                           texts::cannotWrite(QDir::toNativeSeparators(ResumeRecord::pathFor(m_in.path)), *why)));
        }
        accept();
        return true;
    }

    std::optional<Failure> open(owned_files::Mode mode)
    {
        const QFileInfo where(m_in.path);
        const QString shownPath = QDir::toNativeSeparators(m_in.path);
        const owned_files::Opened opened = owned_files::openForWriting(where.absolutePath(), where.fileName(), mode);
        if (opened.fd < 0)
            return Failure::plain(Failure::Kind::Disk, texts::cannotWrite(shownPath, opened.error));
        if (!m_file.open(opened.fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(opened.fd);
            return Failure::plain(Failure::Kind::Disk, texts::cannotWrite(shownPath, m_file.errorString()));
        }
        m_identity = opened.identity;
        if (m_in.owned && !m_in.identity.isEmpty() && m_identity != m_in.identity) {
            m_file.close();
            return Failure::plain(Failure::Kind::NotInstallersFile, texts::cannotWrite(shownPath, texts::NotTheInstallersFile));
        }
        return std::nullopt;
    }

    void accept()
    {
        m_verdict = Verdict::Accepted;
        m_startMicros = m_in.clock();
        m_notifiedMicros = m_startMicros - NotifyIntervalMicros;
        {
            // Until the first byte comes, the figures are those of the bytes on disk.
            std::lock_guard lock(m_mutex);
            m_figures = {m_total > 0 ? m_total : 0, m_offset, m_offset, 0};
        }
        m_buffer.reserve(WriteBlock + 512 * 1024); // a whole block and the chunk that fills it
    }

    // The record beside the archive; with the ranges on disk when the archive is in pieces.
    std::optional<QString> writeRecord(const QByteArray &validator, bool durable)
    {
        ResumeRecord record{validator, m_total, m_identity, std::nullopt};
        if (!m_ranges || !m_ranges->split()) // the first bytes only: the file's size says how many
            return record.write(m_in.path, durable);
        std::lock_guard lock(m_ranges->recordLock());
        record.done = m_ranges->done();
        return record.write(m_in.path, durable);
    }

    // A part comes from the file whose bytes are on disk: the same ETag when one was kept, else
    // the same Last-Modified. Nothing kept, nothing to compare (a server without validators).
    bool sameFile(const HttpHead &head) const
    {
        if (m_in.validator.isEmpty())
            return true;
        return m_in.validator.startsWith('"') ? head.etag == m_in.validator : head.lastModified == m_in.validator;
    }

    bool refuse(Verdict verdict, std::optional<Failure> failure = std::nullopt)
    {
        m_verdict = verdict;
        m_failure = failure;
        return false;
    }

    bool flush()
    {
        if (m_writeFailed)
            return false;
        if (m_buffer.isEmpty())
            return true;
        if (!write(m_buffer.constData(), m_buffer.size()))
            return false;
        m_buffer.resize(0);
        return true;
    }

    bool write(const char *data, qint64 size)
    {
        const qint64 written = m_file.write(data, size);
        if (written == size) {
            wrote(size);
            return true;
        }
        // A short write (a full disk, usually) sets no error of its own: the rest is tried once
        // more to have the system's reason.
        QString reason = m_file.errorString();
        if (written >= 0 && m_file.error() == QFileDevice::NoError) {
            wrote(written);
            const qint64 again = m_file.write(data + written, size - written);
            if (again > 0)
                wrote(again);
            if (again == size - written)
                return true;
            reason = m_file.error() == QFileDevice::NoError ? texts::NoSpaceLeft : m_file.errorString();
        }
        m_writeFailed = true;
        m_failure = Failure::plain(Failure::Kind::Disk, texts::cannotWrite(QDir::toNativeSeparators(m_in.path), reason));
        return false;
    }

    // Bytes on disk: in pieces, the record follows every write block's worth, so that a run that
    // ends at any moment (killed, say) fetches again at most about a write block of each piece.
    void wrote(qint64 size)
    {
        m_written += size;
        if (!m_ranges)
            return;
        m_ranges->written(m_piece, size);
        if (!m_ranges->split())
            return; // in order from the first byte: the file's size is the record
        m_unrecorded += size;
        if (m_unrecorded >= WriteBlock)
            recordProgress();
    }

    void recordProgress()
    {
        if (!m_ranges || m_unrecorded == 0)
            return;
        m_unrecorded = 0;
        // Not written (a full disk, say): the download goes on; a later record or the next run's
        // bytes make up for it.
        if (const auto why = writeRecord(m_validator.isEmpty() ? m_in.validator : m_validator, false))
            qCInfo(lcDownload).noquote() << "the record could not be written:" << *why;
    }

    Start m_in;
    qint64 m_offset;
    qint64 m_total;
    QByteArray m_validator;
    bool m_kept = false; // the answer goes on from bytes of an earlier one
    owned_files::Identity m_identity;
    // Set on the worker thread, read on the owner's.
    std::atomic<Verdict> m_verdict{Verdict::None};
    int m_status = 0;
    std::optional<Failure> m_failure;
    QFile m_file;
    QByteArray m_buffer;
    qint64 m_transferred = 0; // received in this transfer
    qint64 m_written = 0;     // of which on disk
    bool m_writeFailed = false;
    std::int64_t m_startMicros = 0;
    std::int64_t m_notifiedMicros = 0;
    std::mutex m_mutex;
    DownloadFigures m_figures;
    std::atomic<bool> m_notifyPending{false};
    std::shared_ptr<DownloadRanges> m_ranges;
    int m_piece = -1;
    bool m_pieceDone = false;
    qint64 m_unrecorded = 0; // written since the record last said so
    QString m_url;
};

ArchiveDownload::ArchiveDownload(Settings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &ArchiveDownload::attempt);
    m_growthTimer.setSingleShot(true);
    connect(&m_growthTimer, &QTimer::timeout, this, &ArchiveDownload::onGrowthCheck);
}

ArchiveDownload::~ArchiveDownload() { cancel(); }

QString ArchiveDownload::validatorPath(const QString &archivePath) { return ResumeRecord::pathFor(archivePath); }

int ArchiveDownload::connectionsFromEnvironment()
{
    const QString text = qEnvironmentVariable("ZELVAR_CONNECTIONS").trimmed();
    bool number = false;
    const int count = text.toInt(&number);
    if (text.isEmpty())
        return DefaultConnections;
    if (!number || count < 1 || count > MaxConnections) {
        qCInfo(lcDownload).noquote() << "ZELVAR_CONNECTIONS is not a number from 1 to" << MaxConnections << ":"
                                     << outside::shown(text, 20) << "; using" << DefaultConnections;
        return DefaultConnections;
    }
    return count;
}

std::optional<QString> ArchiveDownload::removeArchive(const QString &archivePath)
{
    // Only the file the record names (any plain file, for a record of an earlier version).
    const QFileInfo archive(archivePath);
    const auto record = ResumeRecord::read(archivePath);
    const auto failed = owned_files::removeFile(archive.absolutePath(), archive.fileName(),
                                                record ? record->file : owned_files::Identity());
    if (!failed || !archive.exists())
        ResumeRecord::remove(archivePath);
    return archive.exists() || archive.isSymLink() ? failed : std::nullopt;
}

void ArchiveDownload::start(const QString &directLink)
{
    const QUrl url(directLink, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || url.host().isEmpty()) {
        // Reported on the next turn, like every other answer of the step.
        QMetaObject::invokeMethod(
            this, [this, directLink] { finish(Failure::raised(Failure::Kind::BadAnswer, texts::invalidLink(directLink))); }, Qt::QueuedConnection);
        return;
    }
    m_link = directLink;
    m_resume = resumeFromEarlierRun();
    if (!m_resume.inTheWay.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, why = m_resume.inTheWay] { finish(Failure::plain(Failure::Kind::NotInstallersFile, why)); }, Qt::QueuedConnection);
        return;
    }
    m_retry = m_settings.retry;
    m_retry.begin(m_resume.offset);
    attempt();
}

void ArchiveDownload::cancel()
{
    m_ended = true;
    m_pause.stop();
    stopAllConnections();
}

void ArchiveDownload::stopAllConnections()
{
    m_transfer.cancel();
    for (const auto &connection : m_connections)
        connection->transfer.cancel();
    // Their last bytes and records land now, before anything else is written (the next attempt
    // may empty the file) and before this object may go away; cancelled, each ends at once.
    // The first connection too: nothing of it may write after the download has ended.
    m_transfer.join();
    for (const auto &connection : m_connections)
        connection->transfer.join();
    if (m_connections.empty())
        return;
    // Let go on a later turn: this may run inside the answer of one of them.
    auto retired = std::make_shared<std::vector<std::unique_ptr<Connection>>>(std::move(m_connections));
    m_connections.clear();
    QMetaObject::invokeMethod(this, [retired] {}, Qt::QueuedConnection);
}

ArchiveDownload::Resume ArchiveDownload::resumeFromEarlierRun() const
{
    // Only what the installer made is written, resumed or removed: an archive of its own is a
    // plain file with the record beside it that names it. Anything else in its place (the
    // player's own download, a link, a folder) is left as it is, and named.
    const QString archive = m_settings.archivePath;
    const QFileInfo info(archive);
    if (!info.exists() && !info.isSymLink())
        return {};
    Resume resume;
    const auto identity = owned_files::plainFile(info.absolutePath(), info.fileName());
    const auto record = ResumeRecord::read(archive);
    if (!identity || !record || (!record->file.isEmpty() && record->file != *identity)) {
        resume.inTheWay = texts::notTheInstallers(QDir::toNativeSeparators(archive));
        return resume;
    }
    resume.owned = true;
    resume.identity = *identity;
    resume.offset = info.size();
    resume.total = record->total;
    resume.validator = record->validator;
    // Resumed only from a well-formed validator and a length that fits; else downloaded afresh.
    if (!download_files::isWellFormedValidator(resume.validator) || resume.total <= 0 || resume.offset > resume.total)
        return resume.startedOver();
    if (record->done) {
        // In pieces: what the record names, as far as the file holds it, goes on from the first
        // byte missing.
        for (const ByteSpan &span : *record->done)
            if (span.first < resume.offset)
                resume.done.append({span.first, std::min(span.end, resume.offset)});
        const DownloadRanges ranges(resume.total, resume.done, 1);
        resume.offset = ranges.firstMissing();
        resume.complete = ranges.complete();
        if (resume.done.size() == 1 && resume.done.first().first == 0 && resume.done.first().end == info.size())
            resume.done.clear(); // the first bytes only: as a download on one connection left them
        else if (resume.complete)
            resume.done.clear();
        if (!resume.keepsBytes())
            return resume.startedOver();
        return resume;
    }
    if (resume.offset <= 0)
        return resume.startedOver();
    // The whole archive is there (its extraction failed, say): asked about, not fetched again.
    resume.complete = resume.offset == resume.total;
    return resume;
}

void ArchiveDownload::attempt()
{
    if (m_ended)
        return;
    stopAllConnections();
    m_ranges.reset();
    m_adopted = m_piecesStarted = m_firstEnded = false;
    m_piecesFailure.clear();
    m_growthTimer.stop();
    m_growth = Growth::Measuring;
    m_keepConnections = MaxConnections;
    HttpTransfer::Request request{m_link, {}, m_settings.caFile, m_settings.limits, lcDownload};
    request.limits.stall = m_retry.stall;
    if (m_resume.complete) {
        request.headers << "Range: bytes=" + QByteArray::number(m_resume.total - 1) + '-';
        request.headers << "If-Range: " + m_resume.validator;
    } else if (m_resume.keepsBytes()) {
        request.headers << "Range: bytes=" + QByteArray::number(m_resume.offset) + '-';
        if (!m_resume.validator.isEmpty())
            request.headers << "If-Range: " + m_resume.validator;
    }
    ArchiveSink::Start start{m_settings.archivePath, m_resume.offset, m_resume.total, m_resume.validator, m_resume.complete,
                             m_resume.owned, m_resume.identity, m_retry.attempt() > 1, m_settings.clock, m_settings.freeSpace,
                             m_settings.fileSystem, [this] { notifyLater(); }};
    start.done = m_resume.done;
    start.connections = m_moreConnections ? std::clamp(m_settings.connections, 1, MaxConnections) : 1;
    start.minSplitBytes = m_settings.minSplitBytes;
    start.smallestStealBytes = m_settings.smallestStealBytes;
    start.split = [this] { m_handoff->post([this] { onSplit(); }); };
    m_sink = std::make_shared<ArchiveSink>(std::move(start));
    m_transfer.start(std::move(request), m_sink, [this](const HttpOutcome &outcome) { onTransferEnded(outcome); });
}

void ArchiveDownload::notifyLater()
{
    m_handoff->post([this] { publishProgress(); });
}

void ArchiveDownload::publishProgress()
{
    if (m_ended || !m_sink)
        return;
    adoptFirstAnswer();
    auto figures = m_sink->takeFigures();
    for (const auto &connection : m_connections)
        if (connection->sink)
            connection->sink->takeFigures(); // each connection is heard of again when it has news
    if (m_ranges && figures) {
        // In pieces: the bytes of all of them, the speed theirs together.
        figures->receivedBytes = std::max(m_ranges->receivedBytes(), m_published.receivedBytes);
        figures->resumedFrom = m_rangesDoneAtStart;
        figures->elapsedMicros = m_settings.clock() - m_rangesStartMicros;
    }
    if (!figures || (figures->receivedBytes == m_published.receivedBytes && figures->resumedFrom == m_published.resumedFrom
                     && m_publishedAny))
        return; // nothing new since the last report
    m_published = *figures;
    m_publishedAny = true;
    emit progress(downloadProgress(*figures));
}

void ArchiveDownload::adoptFirstAnswer()
{
    // Read once the answer's head is taken (the sink no longer changes what is read here).
    if (m_adopted || !m_sink || m_sink->verdict() != ArchiveSink::Verdict::Accepted)
        return;
    m_adopted = true;
    const ArchiveSink &sink = *m_sink;
    if (sink.startedOver()) {
        if (m_resume.keepsBytes())
            emit restarted(); // the server sent the whole archive again
        m_resume = m_resume.startedOver();
        m_published = {}; // the figures count from nothing again
        m_publishedAny = false;
        m_resume.total = sink.total();
        m_resume.validator = sink.validator();
    }
    // The archive on disk is the installer's own from its first byte.
    m_resume.owned = true;
    m_resume.identity = sink.identity();
    if (sink.total() >= 0)
        m_resume.total = sink.total();
    if (auto ranges = m_sink->ranges(); ranges && !m_ranges) {
        m_ranges = std::move(ranges);
        m_rangesDoneAtStart = m_ranges->doneBytes();
        m_rangesStartMicros = m_settings.clock();
    }
}

void ArchiveDownload::onFirstPieceEnded(const HttpOutcome &outcome)
{
    // The first answer in pieces ends like any piece's connection; what comes next runs on a
    // connection of its own.
    m_firstEnded = true;
    m_connections.push_back(std::make_unique<Connection>());
    pieceEnded(m_connections.back().get(), *m_sink, outcome);
}

void ArchiveDownload::onSplit()
{
    if (m_ended || !m_sink || m_piecesStarted)
        return;
    adoptFirstAnswer();
    if (!m_ranges)
        return;
    m_piecesStarted = true;
    const int connections = std::clamp(m_settings.connections, 1, MaxConnections);
    qCInfo(lcDownload).noquote() << "in pieces: up to" << connections << "connections for" << m_ranges->total() << "bytes,"
                                 << m_rangesDoneAtStart << "on disk";
    if (connections < 2 || !m_moreConnections)
        return;
    // The first connection alone for a while: how fast one goes.
    m_growth = Growth::Measuring;
    m_growthMarkBytes = m_ranges->receivedBytes();
    m_growthClock.start();
    m_growthTimer.start(m_settings.growthWindowMs);
}

void ArchiveDownload::onGrowthCheck()
{
    if (m_ended || !m_ranges || !m_moreConnections)
        return;
    // Measured on the steady clock (the figures' clock may be another's).
    const qint64 bytes = m_ranges->receivedBytes();
    const double rate = (bytes - m_growthMarkBytes) * 1e9 / double(std::max<qint64>(1, m_growthClock.nsecsElapsed()));
    m_growthMarkBytes = bytes;
    m_growthClock.restart();
    auto open = [this](qint64 atMost) {
        m_connections.push_back(std::make_unique<Connection>());
        fetchNextPiece(m_connections.back().get(), atMost);
        if (m_connections.back()->busy)
            return true;
        m_connections.pop_back();
        return false; // nothing left worth another connection
    };
    const int connections = std::clamp(m_settings.connections, 1, MaxConnections);
    if (m_growth == Growth::Measuring && rate >= double(m_settings.enoughBytesPerSecond)) {
        // As fast as a home line goes: more connections would only cost CPU.
        qCInfo(lcDownload).noquote() << "one connection:" << formatSize(qint64(rate)) + "/s; enough";
        m_growth = Growth::Settled;
        m_keepConnections = 1;
        return;
    }
    if (m_growth == Growth::Measuring) {
        // A second connection on the archive's end: little is lost if it does not help.
        m_lastRate = rate;
        m_growing = 1;
        m_growth = Growth::Probing;
        if (open(m_settings.probeBytes)) {
            m_growing = 2;
            m_growthTimer.start(m_settings.growthWindowMs);
        }
        return;
    }
    if (m_growth != Growth::Probing)
        return;
    // One more connection is kept where it brought at least growthShare of what each of the others
    // brings (a host that caps each connection); else the line or the machine is the limit, and
    // more connections would only cost: no connection takes a new piece beyond the count before.
    const double needed = m_lastRate * (1.0 + m_settings.growthShare / (m_growing - 1));
    const bool helps = rate >= needed;
    qCInfo(lcDownload).noquote() << m_growing - 1 << "connections:" << formatSize(qint64(m_lastRate)) + "/s;" << m_growing
                                 << "connections:" << formatSize(qint64(rate)) + "/s;"
                                 << (helps ? "kept" : "one too many");
    if (!helps) {
        m_growth = Growth::Settled;
        m_keepConnections = m_growing - 1;
        return;
    }
    m_lastRate = rate;
    if (m_growing >= connections || !m_moreConnections || !open(0)) {
        m_growth = Growth::Settled;
        return;
    }
    ++m_growing;
    m_growthTimer.start(m_settings.growthWindowMs);
}

bool ArchiveDownload::mayTakeMorePieces() const
{
    const int busy = (m_sink && !m_firstEnded ? 1 : 0)
                     + int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto &c) { return c->busy; }));
    return m_moreConnections && busy < m_keepConnections;
}

void ArchiveDownload::fetchNextPiece(Connection *connection, qint64 atMost)
{
    connection->busy = false;
    if (m_ended || !m_ranges)
        return;
    const int piece = m_ranges->assign(atMost);
    if (piece < 0)
        return;
    const ByteSpan range = m_ranges->rest(piece);
    const QString address = m_sink && !m_sink->url().isEmpty() ? m_sink->url() : m_link;
    HttpTransfer::Request request{address, {}, m_settings.caFile, m_settings.limits, lcDownload};
    request.limits.stall = m_retry.stall;
    request.headers << "Range: bytes=" + QByteArray::number(range.first) + '-' + QByteArray::number(range.end - 1);
    request.headers << "If-Range: " + m_resume.validator;
    ArchiveSink::Start start{m_settings.archivePath, range.first, m_ranges->total(), m_resume.validator, false, true,
                             m_resume.identity, true, m_settings.clock, m_settings.freeSpace, m_settings.fileSystem,
                             [this] { notifyLater(); }};
    start.ranges = m_ranges;
    start.piece = piece;
    start.asked = range;
    connection->sink = std::make_shared<ArchiveSink>(std::move(start));
    connection->busy = true;
    connection->transfer.start(std::move(request), connection->sink,
                               [this, connection](const HttpOutcome &outcome) { onPieceEnded(connection, outcome); });
}

void ArchiveDownload::onPieceEnded(Connection *connection, const HttpOutcome &outcome)
{
    // An answer of a connection let go since (a new attempt) is no news.
    const bool current = std::any_of(m_connections.begin(), m_connections.end(),
                                     [connection](const auto &c) { return c.get() == connection; });
    if (m_ended || outcome.kind == HttpOutcome::Cancelled || !current || !m_ranges)
        return;
    publishProgress();
    const std::shared_ptr<ArchiveSink> sink = connection->sink;
    connection->busy = false;
    if (sink->failedToWrite() || sink->verdict() == ArchiveSink::Verdict::Refused)
        return finish(*sink->failure());
    switch (sink->verdict()) {
    case ArchiveSink::Verdict::Changed:
        // Another file under the same address: never a mix of the two; the whole new one.
        qCInfo(lcDownload) << "a piece came from another version of the file: starting over";
        stopAllConnections();
        m_resume = m_resume.startedOver();
        emit restarted();
        return attempt();
    case ArchiveSink::Verdict::Declined:
        // The host will not serve more connections (or not this way): this one stops, no new
        // one opens, the others go on; the player sees nothing of it.
        qCInfo(lcDownload) << "a piece's connection was answered with status" << sink->status() << "; no more connections";
        m_moreConnections = false;
        m_ranges->release(sink->piece());
        return afterConnectionEnded(PieceEnd::Done, {});
    case ArchiveSink::Verdict::Accepted:
        return pieceEnded(connection, *sink, outcome);
    default:
        m_ranges->release(sink->piece());
        return afterConnectionEnded(PieceEnd::Done, {});
    }
}

void ArchiveDownload::pieceEnded(Connection *connection, const ArchiveSink &sink, const HttpOutcome &outcome)
{
    m_retry.attemptEnded(m_ranges->doneBytes(), m_ranges->total());
    const ByteSpan rest = m_ranges->rest(sink.piece());
    if (sink.pieceDone() || rest.first >= rest.end) {
        if (mayTakeMorePieces()) // else the first answer's way goes on
            fetchNextPiece(connection);
        return afterConnectionEnded(PieceEnd::Done, {});
    }
    m_ranges->release(sink.piece());
    if (outcome.kind == HttpOutcome::Failed || outcome.kind == HttpOutcome::Stopped) {
        m_moreConnections = false; // a fault of this host that another connection would meet too
        return afterConnectionEnded(PieceEnd::Failed, outcome.message);
    }
    const QString reason =
        outcome.kind == HttpOutcome::Complete ? texts::MalformedResponse + texts::AnswerEndedEarly : outcome.message;
    // Dropped: that piece alone is fetched again, by this connection, while others go on.
    qCInfo(lcDownload).noquote() << "a piece's connection dropped:" << reason;
    if (anyConnectionBusy() && ++m_pieceDrops <= MaxPieceDrops)
        fetchNextPiece(connection);
    afterConnectionEnded(PieceEnd::Dropped, reason);
}

bool ArchiveDownload::anyConnectionBusy() const
{
    const bool firstBusy = m_sink && !m_firstEnded;
    return firstBusy || std::any_of(m_connections.begin(), m_connections.end(), [](const auto &c) { return c->busy; });
}

void ArchiveDownload::afterConnectionEnded(PieceEnd how, const QString &reason)
{
    if (how == PieceEnd::Failed)
        m_piecesFailure = reason;
    if (m_ended || !m_ranges || anyConnectionBusy())
        return;
    if (m_ranges->complete()) {
        // The record stays with the complete archive until the install is done.
        const ResumeRecord record{m_resume.validator, m_ranges->total(), m_resume.identity, m_ranges->done()};
        if (const auto why = record.write(m_settings.archivePath))
            qCInfo(lcDownload).noquote() << "the record could not be written:" << *why;
        return finish(std::nullopt);
    }
    // Pieces are left that no connection holds: the next attempt goes on from the first.
    m_resume.offset = m_ranges->firstMissing();
    m_resume.done = m_ranges->done();
    m_resume.total = m_ranges->total();
    m_resume.complete = false;
    if (!m_piecesFailure.isEmpty())
        return finish(Failure::plain(Failure::Kind::Connection, m_piecesFailure));
    if (how == PieceEnd::Dropped)
        return retryOrFail(reason);
    attempt();
}

void ArchiveDownload::onTransferEnded(const HttpOutcome &outcome)
{
    if (m_ended || outcome.kind == HttpOutcome::Cancelled)
        return;
    publishProgress();
    const ArchiveSink &sink = *m_sink;
    if (sink.failedToWrite())
        return finish(*sink.failure());
    switch (sink.verdict()) {
    case ArchiveSink::Verdict::Status:
        return finish(Failure::http(texts::downloadStatus(sink.status())));
    case ArchiveSink::Verdict::Refused:
        return finish(*sink.failure());
    case ArchiveSink::Verdict::Unchanged:
        emit reused();
        return finish(std::nullopt);
    case ArchiveSink::Verdict::Restart:
        // The answer did not fit the bytes on disk: from the start, at once.
        if (m_resume.keepsBytes())
            emit restarted();
        m_resume = m_resume.startedOver();
        return attempt();
    case ArchiveSink::Verdict::Expired:
        if (m_relookedUp || !m_settings.relookup)
            return finish(Failure::http(texts::downloadStatus(sink.status())));
        m_relookedUp = true;
        return m_settings.relookup([this, status = sink.status()](std::optional<QString> link) {
            if (m_ended)
                return;
            if (!link)
                return finish(Failure::http(texts::downloadStatus(status)));
            m_link = *link;
            attempt();
        });
    case ArchiveSink::Verdict::Busy:
        return retryOrFail(texts::downloadStatus(sink.status()));
    case ArchiveSink::Verdict::None:
    case ArchiveSink::Verdict::Accepted:
    case ArchiveSink::Verdict::Declined: // an extra piece's verdicts: not the first connection's
    case ArchiveSink::Verdict::Changed:
        break;
    }
    if (sink.verdict() == ArchiveSink::Verdict::Accepted) {
        adoptFirstAnswer();
        if (m_ranges)
            return onFirstPieceEnded(outcome);
        m_resume.offset = sink.bytesOnDisk();
        m_retry.attemptEnded(m_resume.offset, m_resume.total);
    }
    switch (outcome.kind) {
    case HttpOutcome::Complete:
        if (sink.verdict() != ArchiveSink::Verdict::Accepted)
            return finish(Failure::plain(Failure::Kind::BadAnswer, texts::MalformedResponse + texts::NoAnswer));
        if (m_resume.offset == 0) {
            removeArchive(m_settings.archivePath);
            return finish(Failure::raised(Failure::Kind::BadAnswer, texts::EmptyArchive));
        }
        // A part that ends before the whole archive: the rest is asked for as after a drop.
        if (m_resume.total > 0 && m_resume.offset < m_resume.total)
            return retryOrFail(texts::MalformedResponse + texts::AnswerEndedEarly);
        // The validator stays with the complete archive until the install is done: a failed
        // extraction does not cost a second download.
        return finish(std::nullopt);
    case HttpOutcome::Dropped:
        return retryOrFail(outcome.message);
    case HttpOutcome::Failed:
    case HttpOutcome::Stopped:
    case HttpOutcome::Cancelled:
        return finish(Failure::plain(Failure::Kind::Connection, outcome.message));
    }
}

void ArchiveDownload::retryOrFail(const QString &reason)
{
    const auto pause = m_retry.nextPause();
    if (!pause)
        return finish(Failure::plain(Failure::Kind::Connection, texts::downloadGaveUp(m_retry.attempt()) + reason));
    qCInfo(lcDownload).noquote() << "reconnect" << m_retry.attempt() - 1 << "in" << *pause << "ms, after:" << reason;
    m_growthTimer.stop(); // no connection opens during the pause
    // Counted up across the whole download, the first request included, as the failure counts
    // them ("after 6 attempts" follows "attempt 6 of 6"); after progress, more are left.
    emit reconnecting(texts::reconnecting(m_retry.attempt(), m_retry.attempts()));
    m_pause.start(*pause);
}

void ArchiveDownload::finish(std::optional<Failure> failure)
{
    if (m_ended)
        return;
    m_ended = true;
    m_pause.stop();
    m_growthTimer.stop();
    stopAllConnections(); // a piece that failed ends the others: nothing is written after the end
    if (failure)
        failure->step = Failure::Step::Download;
    emit finished(failure);
}
