#include "pipeline/archive_download.h"

#include "pipeline/owned_files.h"
#include "pipeline/resume_record.h"
#include "pipeline/run_details.h"
#include "pipeline/texts.h"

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
// writes the body and keeps the figures that the step publishes.
class ArchiveSink : public HttpSink {
public:
    enum class Verdict { None, Accepted, Status, Restart, Expired, Busy, Refused, Unchanged };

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
    };

    explicit ArchiveSink(Start start) : m_in(std::move(start)), m_offset(m_in.offset), m_total(m_in.total) {}

    bool head(const HttpHead &head) override
    {
        m_status = head.status;
        const bool resuming = m_offset > 0;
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
        const QString folder = QFileInfo(m_in.path).absolutePath();
        // Starting over empties the file on disk first: its bytes count as free.
        const qint64 freed = m_offset == 0 ? std::max<qint64>(0, QFileInfo(m_in.path).size()) : 0;
        if (m_total > 0)
            if (auto failure = destination::checkFreeSpace(folder, m_total - m_offset - freed, m_in.freeSpace))
                return refuse(Verdict::Refused, *failure);
        // A FAT32 drive (a USB stick, often) holds no file of 4 GB: said before the first byte, not
        // at the 4 GB mark.
        if (m_total > volume::FatLargestFile && m_in.fileSystem)
            if (auto failure = volume::checkFileFits(folder, m_in.fileSystem(folder), m_total, texts::TheArchive))
                return refuse(Verdict::Refused, *failure);

        // Opened without following links, checked on the handle: what was looked at before the
        // first byte is what is written, whatever was put in its place since.
        const QFileInfo where(m_in.path);
        const QString shownPath = QDir::toNativeSeparators(m_in.path);
        using owned_files::Mode;
        const Mode mode = m_offset > 0 ? Mode::Append : m_in.owned ? Mode::Truncate : Mode::CreateNew;
        const owned_files::Opened opened = owned_files::openForWriting(where.absolutePath(), where.fileName(), mode);
        if (opened.fd < 0)
            return refuse(Verdict::Refused, Failure::plain(Failure::Kind::Disk, texts::cannotWrite(shownPath, opened.error)));
        if (!m_file.open(opened.fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(opened.fd);
            return refuse(Verdict::Refused, Failure::plain(Failure::Kind::Disk, texts::cannotWrite(shownPath, m_file.errorString())));
        }
        m_identity = opened.identity;
        if (m_in.owned && !m_in.identity.isEmpty() && m_identity != m_in.identity) {
            m_file.close();
            return refuse(Verdict::Refused, Failure::plain(Failure::Kind::NotInstallersFile, texts::cannotWrite(shownPath, texts::NotTheInstallersFile)));
        }
        if (m_offset > 0 && m_file.size() != m_offset) {
            m_file.close();
            return refuse(Verdict::Restart);
        }
        // The record says the archive is the installer's and where its bytes came from.
        if (m_offset == 0)
            m_validator = validatorOf(head);
        const ResumeRecord record{m_offset == 0 ? m_validator : m_in.validator, m_total, m_identity};
        if (const auto why = record.write(m_in.path)) {
            m_file.close();
            if (mode == Mode::CreateNew)
                owned_files::removeFile(where.absolutePath(), where.fileName(), m_identity);
            return refuse(Verdict::Refused, Failure::plain(Failure::Kind::Disk, texts::cannotWrite(QDir::toNativeSeparators(ResumeRecord::pathFor(m_in.path)), *why)));
        }
        m_verdict = Verdict::Accepted;
        m_startMicros = m_in.clock();
        m_notifiedMicros = m_startMicros - NotifyIntervalMicros;
        {
            // Until the first byte comes, the figures are those of the bytes on disk.
            std::lock_guard lock(m_mutex);
            m_figures = {m_total > 0 ? m_total : 0, m_offset, m_offset, 0};
        }
        m_buffer.reserve(WriteBlock + 512 * 1024); // a whole block and the chunk that fills it
        return true;
    }

    bool body(const char *data, qint64 size) override
    {
        if (m_buffer.isEmpty() && size >= DirectWrite) {
            if (!write(data, size)) // large enough to go to disk as it is
                return false;
        } else {
            m_buffer.append(data, size);
            if (m_buffer.size() >= WriteBlock && !flush())
                return false;
        }
        m_transferred += size;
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
        return true;
    }

    void end() override
    {
        if (m_file.isOpen()) {
            if (!m_writeFailed) // a buffer partly written must not go to disk again
                flush();
            m_file.close();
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
    bool startedOver() const { return m_verdict == Verdict::Accepted && m_offset == 0; }
    const QByteArray &validator() const { return m_validator; }
    const owned_files::Identity &identity() const { return m_identity; }
    bool failedToWrite() const { return m_failure && m_verdict == Verdict::Accepted; }

private:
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
            m_written += size;
            return true;
        }
        // A short write (a full disk, usually) sets no error of its own: the rest is tried once
        // more to have the system's reason.
        QString reason = m_file.errorString();
        if (written >= 0 && m_file.error() == QFileDevice::NoError) {
            m_written += written;
            const qint64 again = m_file.write(data + written, size - written);
            if (again > 0)
                m_written += again;
            if (again == size - written)
                return true;
            reason = m_file.error() == QFileDevice::NoError ? texts::NoSpaceLeft : m_file.errorString();
        }
        m_writeFailed = true;
        m_failure = Failure::plain(Failure::Kind::Disk, texts::cannotWrite(QDir::toNativeSeparators(m_in.path), reason));
        return false;
    }

    Start m_in;
    qint64 m_offset;
    qint64 m_total;
    QByteArray m_validator;
    owned_files::Identity m_identity;
    Verdict m_verdict = Verdict::None;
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
};

ArchiveDownload::ArchiveDownload(Settings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &ArchiveDownload::attempt);
}

ArchiveDownload::~ArchiveDownload() { m_transfer.cancel(); }

QString ArchiveDownload::validatorPath(const QString &archivePath) { return ResumeRecord::pathFor(archivePath); }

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
    m_transfer.cancel();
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
    if (!download_files::isWellFormedValidator(resume.validator) || resume.offset <= 0 || resume.total <= 0
        || resume.offset > resume.total)
        return resume.startedOver();
    // The whole archive is there (its extraction failed, say): asked about, not fetched again.
    resume.complete = resume.offset == resume.total;
    return resume;
}

void ArchiveDownload::attempt()
{
    if (m_ended)
        return;
    HttpTransfer::Request request{m_link, {}, m_settings.caFile, m_settings.limits, lcDownload};
    request.limits.stall = m_retry.stall;
    if (m_resume.complete) {
        request.headers << "Range: bytes=" + QByteArray::number(m_resume.total - 1) + '-';
        request.headers << "If-Range: " + m_resume.validator;
    } else if (m_resume.offset > 0) {
        request.headers << "Range: bytes=" + QByteArray::number(m_resume.offset) + '-';
        if (!m_resume.validator.isEmpty())
            request.headers << "If-Range: " + m_resume.validator;
    }
    ArchiveSink::Start start{m_settings.archivePath, m_resume.offset, m_resume.total, m_resume.validator, m_resume.complete,
                             m_resume.owned, m_resume.identity, m_retry.attempt() > 1, m_settings.clock, m_settings.freeSpace,
                             m_settings.fileSystem, [this] {
                                 QMetaObject::invokeMethod(this, &ArchiveDownload::publishProgress, Qt::QueuedConnection);
                             }};
    m_sink = std::make_shared<ArchiveSink>(std::move(start));
    m_transfer.start(std::move(request), m_sink, [this](const HttpOutcome &outcome) { onTransferEnded(outcome); });
}

void ArchiveDownload::publishProgress()
{
    if (m_ended || !m_sink)
        return;
    const auto figures = m_sink->takeFigures();
    if (!figures || (figures->receivedBytes == m_published.receivedBytes && figures->resumedFrom == m_published.resumedFrom
                     && m_publishedAny))
        return; // nothing new since the last report
    m_published = *figures;
    m_publishedAny = true;
    emit progress(downloadProgress(*figures));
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
        if (m_resume.offset > 0)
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
        break;
    }
    if (sink.verdict() == ArchiveSink::Verdict::Accepted) {
        if (sink.startedOver()) {
            if (m_resume.offset > 0)
                emit restarted(); // the server sent the whole archive again
            m_resume = m_resume.startedOver();
            m_resume.total = sink.total();
            m_resume.validator = sink.validator();
        }
        // The archive on disk is the installer's own from its first byte.
        m_resume.owned = true;
        m_resume.identity = sink.identity();
        m_resume.offset = sink.bytesOnDisk();
        if (sink.total() >= 0)
            m_resume.total = sink.total();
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
    if (failure)
        failure->step = Failure::Step::Download;
    emit finished(failure);
}
