#include "pipeline/download/range_fetch.h"

#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

// Chunks are gathered up to this size before they go to disk: few large writes.
constexpr qint64 WriteBlock = 1024 * 1024;
// Chunks this large go to disk as they are, without a copy.
constexpr qint64 DirectWrite = 512 * 1024;

bool linkExpired(int status) { return status == 403 || status == 404 || status == 410; }
bool serverBusy(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }
// A body sent with a coding: not the file's bytes as they are.
bool coded(const HttpHead &head) { return !head.contentEncoding.isEmpty() && head.contentEncoding != "identity"; }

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

QByteArray validatorOf(const HttpHead &head)
{
    if (!head.etag.isEmpty() && !head.etag.startsWith("W/") && isWellFormedValidator(head.etag))
        return head.etag;
    return isWellFormedValidator(head.lastModified) ? head.lastModified : QByteArray();
}

} // namespace download_files

RangeFetch::RangeFetch(FetchRequest request, Reports reports)
    : m_in(std::move(request)), m_reports(std::move(reports)), m_offset(m_in.piece >= 0 ? m_in.asked.first : m_in.offset),
      m_total(m_in.total), m_piece(m_in.piece), m_ranges(m_in.ranges)
{
}

bool RangeFetch::head(const HttpHead &head)
{
    using Answer = FetchEnd::Answer;
    m_status = head.status;
    if (m_piece >= 0)
        return pieceHead(head);
    // Bytes of an earlier answer are on disk: the first ones, or ranges (which may leave the
    // first bytes missing).
    const bool resuming = m_offset > 0 || !m_in.done.isEmpty();
    const bool whole = !resuming && !m_in.complete; // asked for the whole file, decoded if coded
    if (coded(head) && (head.status == 206 || (head.status == 200 && !whole)))
        return refuse(Answer::Encoded);
    if (m_in.complete && head.status == 206) {
        // The last byte, from the same file: what is on disk is the archive.
        qint64 first = 0, last = 0, total = 0;
        if (http::parseContentRange(head.contentRange, &first, &last, &total) && first == m_total - 1
            && total == m_total && sameFile(head))
            return refuse(Answer::Unchanged);
        return refuse(Answer::Mismatch);
    }
    QList<ByteSpan> done = m_in.done;
    if (resuming && head.status == 206) {
        // A server that ignores If-Range answers 206 for a changed file too: its validator says.
        qint64 first = 0, last = 0, total = 0;
        if (!http::parseContentRange(head.contentRange, &first, &last, &total) || first != m_offset
            || (m_total >= 0 && total != m_total) || !sameFile(head))
            return refuse(Answer::Mismatch);
        if (total >= 0)
            m_total = total;
    } else if (resuming && head.status == 200) {
        m_offset = 0; // the server sends the whole archive again: start over
        done.clear();
        m_total = coded(head) ? -1 : head.contentLength;
    } else if (resuming && head.status == 416) {
        return refuse(Answer::Mismatch); // the server will not serve that range: from the start
    } else if ((resuming || m_in.retry) && linkExpired(head.status)) {
        return refuse(Answer::Expired);
    } else if ((resuming || m_in.retry) && serverBusy(head.status)) {
        return refuse(Answer::Busy);
    } else if (head.status != 200) {
        return refuse(Answer::Status);
    } else {
        // A decoded body is longer than the length announced for the coded one: unknown.
        m_total = coded(head) ? -1 : head.contentLength;
    }
    // What is on disk already and stays: the first `offset` bytes, or the recorded ranges.
    const bool kept = m_offset > 0 || !done.isEmpty();
    QList<ByteSpan> onDisk = done;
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
    const qint64 freed = kept ? 0 : std::max<qint64>(0, QFileInfo(m_in.path).size());
    if (m_total > 0)
        if (auto failure = destination::checkFreeSpace(folder, m_total - doneBytes - freed, m_in.freeSpace))
            return refuse(Answer::Refused, *failure);
    const QString fileSystem = m_in.fileSystem ? m_in.fileSystem(folder) : QString();
    // A FAT32 drive (a USB stick, often) holds no file of 4 GB: said before the first byte, not
    // at the 4 GB mark.
    if (m_total > volume::FatLargestFile && m_in.fileSystem)
        if (auto failure = volume::checkFileFits(folder, fileSystem, m_total, texts::TheArchive))
            return refuse(Answer::Refused, *failure);

    // Opened without following links, checked on the handle: what was looked at before the
    // first byte is what is written, whatever was put in its place since.
    using owned_files::Mode;
    const bool ranged = !done.isEmpty(); // ranges after the offset are on disk
    const Mode mode = ranged ? Mode::Existing : m_offset > 0 ? Mode::Append : m_in.owned ? Mode::Truncate : Mode::CreateNew;
    if (auto refused = open(mode))
        return refuse(Answer::Refused, *refused);
    if (kept && (ranged ? m_file.size() < doneEnd : m_file.size() != m_offset)) {
        m_file.close();
        return refuse(Answer::Mismatch);
    }
    if (ranged && !m_file.seek(m_offset)) {
        m_file.close();
        return refuse(Answer::Mismatch);
    }
    FetchAccepted accepted;
    accepted.validator = kept ? m_in.validator : download_files::validatorOf(head);
    if (coded(head))
        accepted.validator.clear(); // a decoded body cannot be resumed by ranges
    accepted.url = head.url;
    // In pieces at once where the server takes ranges and names the file strongly, on a file
    // system that keeps holes; or where pieces of an earlier download are on disk.
    const bool resumable = (head.status == 206 || head.acceptsRanges) && !accepted.validator.isEmpty();
    const bool splittable = m_in.connections > 1 && resumable && m_total >= std::max<qint64>(1, m_in.minSplitBytes)
                            && volume::keepsHoles(fileSystem);
    // A table of ranges wherever a later run may go on from the bytes on disk, one connection
    // or more: the record then names only flushed ranges, never the file's size.
    if ((resumable || ranged) && m_total > 0) {
        auto ranges = std::make_shared<DownloadRanges>(m_total, kept ? onDisk : QList<ByteSpan>(), m_in.smallestStealBytes);
        m_piece = ranges->assignAt(m_offset);
        if (m_piece < 0) {
            m_file.close();
            return refuse(Answer::Mismatch);
        }
        if (splittable)
            owned_files::allowHoles(m_file.handle());
        m_ranges = std::move(ranges);
    }
    // The record says the archive is the installer's and where its bytes came from, before the
    // first byte; in pieces it names the ranges that were on disk before this answer.
    ResumeRecord record{accepted.validator, m_total, m_identity, std::nullopt};
    if (ranged)
        record.done = onDisk;
    if (const auto why = m_in.record->write(record)) {
        m_file.close();
        if (mode == Mode::CreateNew)
            owned_files::removeFile(folder, QFileInfo(m_in.path).fileName(), record.file);
        return refuse(Answer::Refused, Failure::plain(Failure::Kind::Disk,
                                                      texts::cannotWrite(QDir::toNativeSeparators(ResumeRecord::pathFor(m_in.path)), *why)));
    }
    m_answer = Answer::Accepted;
    accepted.total = m_total;
    accepted.identity = record.file;
    accepted.startedOver = !kept;
    accepted.keptBytes = kept ? doneBytes : 0;
    accepted.kept = kept ? onDisk : QList<ByteSpan>();
    accepted.ranges = m_ranges;
    accepted.splittable = splittable && m_ranges;
    accepted.piece = m_piece;
    accepted.atMicros = m_in.clock();
    m_buffer.reserve(WriteBlock + 512 * 1024); // a whole block and the chunk that fills it
    m_reports.accepted(std::move(accepted));
    return true;
}

bool RangeFetch::pieceHead(const HttpHead &head)
{
    using Answer = FetchEnd::Answer;
    // Exactly what was asked, though the piece may be shorter by now (half taken by another).
    const ByteSpan asked = m_in.asked;
    const bool otherFile = !sameFile(head) && (!head.etag.isEmpty() || !head.lastModified.isEmpty());
    if (otherFile && (head.status == 200 || head.status == 206))
        return refuse(Answer::OtherVersion);
    if (head.status != 206)
        return refuse(Answer::Declined);
    if (coded(head))
        return refuse(Answer::Encoded);
    qint64 first = 0, last = 0, total = 0;
    if (!http::parseContentRange(head.contentRange, &first, &last, &total) || first != asked.first
        || last != asked.end - 1 || total != m_ranges->total())
        return refuse(Answer::Declined);
    if (!sameFile(head))
        return refuse(Answer::Declined); // a part that does not say which file it is from
    if (auto refused = open(owned_files::Mode::Existing))
        return refuse(Answer::Refused, *refused);
    if (!m_file.seek(asked.first)) {
        const QString why = m_file.errorString();
        m_file.close();
        return refuse(Answer::Refused, Failure::plain(Failure::Kind::Disk,
                                                      texts::cannotWrite(QDir::toNativeSeparators(m_in.path), why)));
    }
    m_answer = Answer::Accepted;
    FetchAccepted accepted;
    accepted.total = m_total;
    accepted.validator = m_in.validator;
    accepted.identity = m_identity;
    accepted.url = head.url;
    accepted.atMicros = m_in.clock();
    m_reports.accepted(std::move(accepted));
    return true;
}

bool RangeFetch::body(const char *data, qint64 size)
{
    bool pieceEnds = false;
    if (m_ranges) {
        // Only the bytes that belong to this piece: its end moves down when another
        // connection takes half of it.
        size = m_ranges->take(m_piece, size, &pieceEnds);
    }
    if (size > 0) {
        m_empty = false;
        if (m_buffer.isEmpty() && size >= DirectWrite) {
            if (!write(data, size)) // large enough to go to disk as it is
                return false;
        } else {
            m_buffer.append(data, size);
            if (m_buffer.size() >= WriteBlock && !flush())
                return false;
        }
        m_reports.received(size);
    }
    if (pieceEnds) {
        if (!flush())
            return false;
        m_pieceDone = true;
    }
    return !pieceEnds; // the piece is whole: the rest of the answer is another's
}

void RangeFetch::end(const HttpOutcome &outcome)
{
    if (m_file.isOpen()) {
        if (!m_writeFailed) // a buffer partly written must not go to disk again
            flush();
        m_file.close();
    }
    FetchEnded ended;
    ended.outcome = outcome;
    ended.status = m_status;
    ended.failure = m_failure;
    ended.written = m_written;
    ended.piece = m_piece;
    ended.end.answer = m_answer;
    ended.end.transfer = FetchEnd::Transfer(outcome.kind);
    ended.end.writeFailed = m_writeFailed;
    ended.end.empty = m_answer == FetchEnd::Answer::Accepted && m_empty && m_offset == 0;
    if (m_ranges && m_piece >= 0) {
        const ByteSpan rest = m_ranges->rest(m_piece);
        ended.end.rangeDone = m_pieceDone || rest.first >= rest.end;
    } else {
        // One answer for the rest of the file: whole when the library says so and the length fits.
        ended.end.rangeDone = m_answer == FetchEnd::Answer::Accepted && outcome.kind == HttpOutcome::Complete
                              && (m_total < 0 || m_offset + m_written == m_total);
    }
    m_reports.ended(std::move(ended));
}

std::optional<Failure> RangeFetch::open(owned_files::Mode mode)
{
    const QFileInfo where(m_in.path);
    const QString shownPath = QDir::toNativeSeparators(m_in.path);
    const owned_files::Opened opened = owned_files::openForWriting(where.absolutePath(), where.fileName(), mode);
    if (opened.fd < 0)
        return Failure::plain(Failure::Kind::Disk, texts::cannotWrite(shownPath, opened.error));
    if (!m_file.open(opened.fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        owned_files::closeDescriptor(opened.fd);
        return Failure::plain(Failure::Kind::Disk, texts::cannotWrite(shownPath, m_file.errorString()));
    }
    m_identity = opened.identity;
    if (m_in.owned && !m_in.identity.isEmpty() && m_identity != m_in.identity) {
        m_file.close();
        return Failure::plain(Failure::Kind::NotInstallersFile, texts::cannotWrite(shownPath, texts::NotTheInstallersFile));
    }
    return std::nullopt;
}

// A part comes from the file whose bytes are on disk: the same ETag when one was kept, else the
// same Last-Modified. Nothing kept, nothing to compare (a server without validators).
bool RangeFetch::sameFile(const HttpHead &head) const
{
    if (m_in.validator.isEmpty())
        return true;
    return m_in.validator.startsWith('"') ? head.etag == m_in.validator : head.lastModified == m_in.validator;
}

bool RangeFetch::refuse(FetchEnd::Answer answer, std::optional<Failure> failure)
{
    m_answer = answer;
    m_failure = std::move(failure);
    return false;
}

bool RangeFetch::flush()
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

bool RangeFetch::write(const char *data, qint64 size)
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

void RangeFetch::wrote(qint64 size)
{
    m_written += size;
    if (!m_ranges)
        return;
    m_ranges->written(m_piece, size);
    m_in.record->wrote(size);
}
