#include "pipeline/download/archive_download.h"

#include "pipeline/common/outside_text.h"
#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"
#include "pipeline/download/growth_trial.h"
#include "pipeline/download/resume_record.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

// New figures reach the step at most this often (about a frame of the screen).
constexpr std::int64_t NotifyIntervalMicros = 15000;
// How often the connections are looked at: the figures of bytes that came after the last ones
// shown (the chunks before a stall), the trial's windows, pieces that bring nothing.
constexpr int WatchMs = 100;

} // namespace

ArchiveDownload::ArchiveDownload(Settings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &ArchiveDownload::attempt);
    m_watch.setInterval(WatchMs);
    connect(&m_watch, &QTimer::timeout, this, &ArchiveDownload::onWatch);
    m_steady.start();
    m_record = std::make_shared<RecordKeeper>(RecordKeeper::Settings{m_settings.archivePath, m_settings.recordBatchBytes,
                                                                     m_settings.recordBatchMs, m_settings.flushData});
}

ArchiveDownload::~ArchiveDownload() { cancel(); }

qint64 ArchiveDownload::nowMs() const { return m_settings.steadyMs ? m_settings.steadyMs() : m_steady.elapsed(); }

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

qint64 ArchiveDownload::keptBytes(const QString &archivePath)
{
    const auto record = ResumeRecord::read(archivePath);
    if (!record)
        return 0;
    const qint64 size = QFileInfo(archivePath).size();
    if (!record->done)
        return size;
    qint64 kept = 0;
    for (const ByteSpan &span : *record->done)
        kept += std::max<qint64>(0, std::min(span.end, size) - span.first);
    return kept;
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
    m_watch.stop();
    stopAllConnections();
}

void ArchiveDownload::stopAllConnections()
{
    for (const auto &connection : m_connections)
        connection->transfer.cancel();
    // Their last bytes land now, before anything else is written (the next attempt may empty the
    // file) and before this object may go away; cancelled, each ends at once. Then the record
    // names what they wrote.
    for (const auto &connection : m_connections)
        connection->transfer.join();
    m_record->stop();
    ++m_generation; // what they said on their way out is no news
    if (m_connections.empty())
        return;
    // Let go on a later turn: this may run inside the report of one of them.
    auto retired = std::make_shared<std::vector<std::unique_ptr<Connection>>>(std::move(m_connections));
    m_connections.clear();
    m_onTrial = nullptr;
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
        // Gaps close together are one range to fetch: the few bytes between them come again.
        QList<ByteSpan> joined;
        for (qsizetype i = 0; i < resume.done.size(); ++i) {
            const ByteSpan &span = resume.done[i];
            const bool gapBefore = span.first > 0;
            const bool gapAfter = span.end < resume.total;
            if (gapBefore && gapAfter && span.end - span.first < m_settings.joinGapsBelow)
                continue;
            joined.append(span);
        }
        resume.done = joined;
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
    m_recordFollows = false;
    m_accepted = false;
    m_received->store(0);
    m_watch.stop();
    m_growth = Growth::Off;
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
    // The whole file may come coded and be decoded; a range must come as it is.
    if (request.headers.isEmpty())
        request.decodeContent = true;
    else
        request.headers << "Accept-Encoding: identity";
    FetchRequest fetch;
    fetch.path = m_settings.archivePath;
    fetch.validator = m_resume.validator;
    fetch.total = m_resume.total;
    fetch.identity = m_resume.identity;
    fetch.owned = m_resume.owned;
    fetch.offset = m_resume.offset;
    fetch.done = m_resume.done;
    fetch.complete = m_resume.complete;
    fetch.retry = m_retry.attempt() > 1;
    fetch.connections = m_moreConnections ? std::clamp(m_settings.connections, 1, MaxConnections) : 1;
    fetch.minSplitBytes = m_settings.minSplitBytes;
    fetch.smallestStealBytes = m_settings.smallestStealBytes;
    fetch.freeSpace = m_settings.freeSpace;
    fetch.fileSystem = m_settings.fileSystem;
    m_connections.push_back(std::make_unique<Connection>());
    Connection *first = m_connections.back().get();
    first->first = true;
    startFetch(first, std::move(request), std::move(fetch));
}

void ArchiveDownload::startFetch(Connection *connection, HttpTransfer::Request request, FetchRequest fetch)
{
    fetch.record = m_record;
    fetch.clock = m_settings.clock;
    connection->busy = true;
    connection->takenOver = false;
    lookAtBytes(*connection, nowMs()); // what its last request brought since the last look
    connection->quietSinceMs = nowMs();
    connection->startedMs = connection->quietSinceMs;
    connection->answeredMs = -1;
    const int generation = m_generation;
    RangeFetch::Reports reports;
    reports.accepted = [this, connection, generation](FetchAccepted accepted) {
        m_handoff->post([this, connection, generation, accepted = std::move(accepted)] { onAccepted(connection, generation, accepted); });
    };
    reports.ended = [this, connection, generation](FetchEnded ended) {
        m_handoff->post([this, connection, generation, ended = std::move(ended)] { onEnded(connection, generation, ended); });
    };
    // After every chunk, on the worker thread: counted, and the step hears of new figures at most
    // once a frame (the screen shows one set a frame).
    reports.received = [received = m_received, bytes = connection->bytes, first = connection->first, clock = m_settings.clock,
                        pending = m_notifyPending, notified = m_notifiedMicros, this](qint64 size) {
        bytes->fetch_add(size, std::memory_order_relaxed);
        if (first)
            received->fetch_add(size, std::memory_order_relaxed);
        const std::int64_t now = clock();
        if (now - notified->load() >= NotifyIntervalMicros && !pending->exchange(true)) {
            notified->store(now);
            m_handoff->post([this] { publishProgress(); });
        }
    };
    connection->transfer.start(std::move(request), std::make_shared<RangeFetch>(std::move(fetch), std::move(reports)), {});
}

void ArchiveDownload::onAccepted(Connection *connection, int generation, const FetchAccepted &accepted)
{
    if (m_ended || generation != m_generation)
        return;
    connection->answeredMs = nowMs();
    if (!connection->first)
        return;
    m_accepted = true;
    m_acceptedMicros = accepted.atMicros;
    m_url = accepted.url;
    if (accepted.startedOver) {
        if (m_resume.keepsBytes()) {
            emit restarted(); // the server sent the whole archive again
            // Another version of the file counts against the restarts; the same one again (a
            // server that ignores ranges) is no progress, which the attempts count.
            if (accepted.validator != m_resume.validator && !m_retry.restarted())
                return finish(Failure::plain(Failure::Kind::Connection, texts::tooManyRestarts(RetryPolicy::MaxRestarts + 1)));
        }
        m_resume = m_resume.startedOver();
        m_published = {}; // the figures count from nothing again
        m_publishedAny = false;
        m_resume.validator = accepted.validator;
    }
    m_firstOffset = accepted.startedOver ? 0 : m_resume.offset;
    // The archive on disk is the installer's own from its first byte.
    m_resume.owned = true;
    m_resume.identity = accepted.identity;
    m_resume.total = accepted.total;
    if (accepted.ranges) {
        m_ranges = accepted.ranges;
        connection->piece = accepted.piece;
        m_rangesDoneAtStart = accepted.keptBytes; // the table may hold more by now: the worker goes on
        m_rangesStartMicros = accepted.atMicros; // the figures count from the answer, as on one connection
        m_keptAtStart = accepted.kept;
        m_recordFollows = false;
        // From the first byte, on one connection too: after a power loss a file's size can name
        // bytes that never reached the disk, the record's flushed ranges cannot.
        followWithTheRecord();
    }
    m_watch.start();
    if (!accepted.splittable || !m_moreConnections || std::clamp(m_settings.connections, 1, MaxConnections) < 2)
        return;
    qCInfo(lcDownload).noquote() << "in pieces: up to" << std::clamp(m_settings.connections, 1, MaxConnections)
                                 << "connections for" << m_ranges->total() << "bytes," << m_rangesDoneAtStart << "on disk";
    // The first connection alone for a window from its first byte: how fast one goes.
    m_growth = Growth::Measuring;
    m_onTrial = connection;
    m_windowStartMs = -1;
}

void ArchiveDownload::onEnded(Connection *connection, int generation, FetchEnded ended)
{
    if (m_ended || generation != m_generation)
        return;
    connection->transfer.join(); // its thread is on its way out: nothing of it runs after this
    lookAtBytes(*connection, nowMs());
    connection->busy = false;
    publishProgress();
    FetchEnd &end = ended.end;
    // Let go for bringing nothing while others brought bytes: an extra connection's trouble.
    if (connection->takenOver) {
        end.transfer = FetchEnd::Transfer::Dropped;
        end.extra = true;
    } else {
        end.extra = m_ranges && busyConnections() > 0;
    }
    if (m_ranges && ended.piece >= 0 && !end.rangeDone)
        m_ranges->release(ended.piece); // what it did not write is left for another
    if (m_ranges)
        m_retry.attemptEnded(m_ranges->doneBytes(), m_ranges->total());
    else if (connection->first && end.answer == FetchEnd::Answer::Accepted) {
        m_resume.offset = m_firstOffset + ended.written;
        m_retry.attemptEnded(m_resume.offset, m_resume.total);
    }
    end.allDone = m_ranges ? m_ranges->complete() : end.rangeDone;
    const Decision decision = m_retry.decide(end);
    act(decision, connection, ended);
}

void ArchiveDownload::act(const Decision &decision, Connection *connection, const FetchEnded &ended)
{
    using Action = Decision::Action;
    const QString reason = ended.end.answer == FetchEnd::Answer::Busy ? texts::downloadStatus(ended.status)
                           : ended.end.answer == FetchEnd::Answer::Encoded ? texts::MalformedResponse + texts::CodedRange
                           : ended.outcome.kind == HttpOutcome::Complete ? texts::MalformedResponse + texts::AnswerEndedEarly
                                                                        : ended.outcome.message;
    switch (decision.action) {
    case Action::Done:
        if (busyConnections() > 0)
            return; // the others end at once: they have nothing left
        stopAllConnections(); // the record names every byte, flushed
        return finish(std::nullopt);
    case Action::Reuse:
        emit reused();
        return finish(std::nullopt);
    case Action::Next:
        if (m_ranges && m_closedRangesWork && mayTakeMorePieces())
            fetchNextPiece(connection);
        return afterPieces();
    case Action::RetryQuietly:
        qCInfo(lcDownload).noquote() << "a piece's connection ended early (" + QString::number(ended.status) + "):" << reason
                                     << "; its range goes to another";
        if (m_ranges && m_closedRangesWork && mayTakeMorePieces())
            fetchNextPiece(connection);
        return afterPieces();
    case Action::FewerConnections:
        if (m_moreConnections)
            qCInfo(lcDownload).noquote() << "a piece's connection was answered with status" << ended.status << reason
                                         << "; no more connections";
        m_moreConnections = false;
        m_keepConnections = 1;
        // Servers that name the file each their own way still serve ranges; a host that refused
        // or broke them is asked for the rest in answers that run to the file's end.
        if (ended.end.answer != FetchEnd::Answer::OtherVersion)
            m_closedRangesWork = false;
        m_growth = m_growth == Growth::Off ? Growth::Off : Growth::Settled;
        // This connection takes no other piece: the others go on with theirs, and what is left
        // after them comes in a new attempt, on one connection from the first byte missing.
        return afterPieces();
    case Action::Retry:
        return retryLater(decision.pauseMs, reason);
    case Action::Restart:
        // The answer did not fit the bytes on disk: from the start, at once.
        qCInfo(lcDownload) << "the bytes on disk are of another version of the file: starting over";
        stopAllConnections();
        if (m_resume.keepsBytes() || m_ranges)
            emit restarted();
        m_resume = m_resume.startedOver();
        return attempt();
    case Action::Relookup:
        if (!m_settings.relookup)
            return finish(Failure::http(texts::downloadStatus(ended.status)));
        stopAllConnections();
        return m_settings.relookup([this, status = ended.status](std::optional<QString> link) {
            if (m_ended)
                return;
            if (!link)
                return finish(Failure::http(texts::downloadStatus(status)));
            m_link = *link;
            attempt();
        });
    case Action::Fail:
        return finish(failureFor(decision.why, ended));
    }
}

Failure ArchiveDownload::failureFor(Decision::Why why, const FetchEnded &ended) const
{
    using Why = Decision::Why;
    switch (why) {
    case Why::Disk:
    case Why::Answer:
        if (ended.failure)
            return *ended.failure;
        break;
    case Why::Status:
        return Failure::http(texts::downloadStatus(ended.status));
    case Why::GaveUp:
        return Failure::plain(Failure::Kind::Connection,
                              texts::downloadGaveUp(m_retry.attempt())
                                  + (ended.outcome.kind == HttpOutcome::Complete ? texts::MalformedResponse + texts::AnswerEndedEarly
                                     : ended.end.answer == FetchEnd::Answer::Busy ? texts::downloadStatus(ended.status)
                                                                                  : ended.outcome.message));
    case Why::TooManyRestarts:
        return Failure::plain(Failure::Kind::Connection, texts::tooManyRestarts(RetryPolicy::MaxRestarts + 1));
    case Why::Empty:
        removeArchive(m_settings.archivePath);
        return Failure::raised(Failure::Kind::BadAnswer, texts::EmptyArchive);
    case Why::NoAnswer:
        return Failure::plain(Failure::Kind::BadAnswer, texts::MalformedResponse + texts::NoAnswer);
    case Why::Connection:
    case Why::None:
        break;
    }
    return Failure::plain(Failure::Kind::Connection, ended.outcome.message);
}

int ArchiveDownload::busyConnections() const
{
    return int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto &c) { return c->busy; }));
}

bool ArchiveDownload::mayTakeMorePieces() const
{
    return busyConnections() < (m_moreConnections ? m_keepConnections : 1);
}

void ArchiveDownload::afterPieces()
{
    if (m_ended || busyConnections() > 0)
        return;
    if (m_ranges && m_ranges->complete()) {
        stopAllConnections(); // the record names every byte, flushed
        return finish(std::nullopt);
    }
    // Pieces are left that no connection holds: a new attempt goes on from the first of them.
    if (m_ranges) {
        m_resume.offset = m_ranges->firstMissing();
        m_resume.done = m_ranges->done();
        m_resume.total = m_ranges->total();
        m_resume.complete = false;
    }
    attempt();
}

void ArchiveDownload::fetchNextPiece(Connection *connection, qint64 atMost)
{
    if (m_ended || !m_ranges || !followWithTheRecord())
        return;
    const int piece = m_ranges->assign(atMost);
    if (piece < 0)
        return;
    const ByteSpan range = m_ranges->rest(piece);
    HttpTransfer::Request request{m_url.isEmpty() ? m_link : m_url, {}, m_settings.caFile, m_settings.limits, lcDownload};
    request.limits.stall = m_retry.stall;
    request.headers << "Range: bytes=" + QByteArray::number(range.first) + '-' + QByteArray::number(range.end - 1);
    request.headers << "If-Range: " + m_resume.validator;
    request.headers << "Accept-Encoding: identity";
    FetchRequest fetch;
    fetch.path = m_settings.archivePath;
    fetch.validator = m_resume.validator;
    fetch.total = m_ranges->total();
    fetch.identity = m_resume.identity;
    fetch.owned = true;
    fetch.ranges = m_ranges;
    fetch.piece = piece;
    fetch.asked = range;
    connection->first = false;
    connection->piece = piece;
    startFetch(connection, std::move(request), std::move(fetch));
}

bool ArchiveDownload::followWithTheRecord()
{
    if (m_recordFollows)
        return true;
    // The record names ranges, and only flushed ones.
    ResumeRecord base{m_resume.validator, m_resume.total, m_resume.identity, std::nullopt};
    if (const auto why = m_record->follow(m_ranges, base, m_keptAtStart)) {
        qCInfo(lcDownload).noquote() << "the record cannot follow the pieces:" << *why << "; one connection";
        m_moreConnections = false;
        return false;
    }
    m_recordFollows = true;
    return true;
}

bool ArchiveDownload::openConnection(qint64 atMost)
{
    m_connections.push_back(std::make_unique<Connection>());
    Connection *added = m_connections.back().get();
    fetchNextPiece(added, atMost);
    if (added->busy) {
        m_onTrial = added;
        return true;
    }
    m_connections.pop_back();
    return false; // nothing left worth another connection
}

void ArchiveDownload::onWatch()
{
    if (m_ended)
        return;
    // Figures are sent at most once a frame, as chunks come: the last chunks before a pause
    // would otherwise wait for the next chunk to be shown.
    publishProgress();
    if (!m_ranges)
        return;
    const qint64 now = nowMs();
    watchIdlePieces(now);
    watchGrowth(now);
}

void ArchiveDownload::lookAtBytes(Connection &connection, qint64 nowMs)
{
    const qint64 bytes = connection.bytes->load(std::memory_order_relaxed);
    if (bytes == connection.bytesSeen)
        return;
    connection.bytesSeen = bytes;
    connection.quietSinceMs = nowMs;
    connection.lastBytesMs = nowMs;
}

void ArchiveDownload::watchIdlePieces(qint64 nowMs)
{
    // A connection that brings nothing while others brought bytes holds its piece for nothing:
    // it is let go, and its piece goes to a new connection (the host's trouble with one
    // connection is not the line's). The others count until they ended: the last piece left
    // to a silent connection is let go as well. Where all fell silent together, the line is
    // what failed, and the stall rule judges.
    for (const auto &c : m_connections)
        lookAtBytes(*c, nowMs);
    for (const auto &c : m_connections) {
        if (!c->busy || c->takenOver || nowMs - c->quietSinceMs < m_settings.idlePieceMs)
            continue;
        qint64 othersLastMs = -1;
        for (const auto &other : m_connections)
            if (other != c)
                othersLastMs = std::max(othersLastMs, other->lastBytesMs);
        if (othersLastMs - c->quietSinceMs < 1000)
            continue; // the others fell silent within a second of it
        qCInfo(lcDownload).noquote() << "a piece's connection brought nothing for" << nowMs - c->quietSinceMs
                                     << "ms while others did: its piece goes to another";
        c->takenOver = true;
        c->transfer.cancel();
    }
}

void ArchiveDownload::watchGrowth(qint64 nowMs)
{
    if (m_growth != Growth::Measuring && m_growth != Growth::Trial)
        return;
    if (!m_moreConnections) {
        m_growth = Growth::Settled;
        return;
    }
    const qint64 received = m_ranges->receivedBytes();
    // Each window starts at the first body byte of the connection being judged.
    if (m_windowStartMs < 0) {
        if (!m_onTrial || m_onTrial->bytes->load() == 0)
            return;
        m_windowStartMs = nowMs;
        m_windowStartBytes = received;
        const qint64 answerMs = m_onTrial->answeredMs >= 0 ? m_onTrial->answeredMs - m_onTrial->startedMs : -1;
        m_windowMs = growth::windowMs(answerMs, m_settings.growthWindowMs);
        // The first connection alone only needs to show whether it is fast enough to stay alone.
        if (m_growth == Growth::Measuring)
            m_windowMs /= 2;
        return;
    }
    const qint64 elapsed = nowMs - m_windowStartMs;
    if (elapsed < m_windowMs)
        return;
    const double rate = double(received - m_windowStartBytes) * 1000.0 / double(elapsed);
    const int connections = std::clamp(m_settings.connections, 1, MaxConnections);
    const int open = busyConnections();
    if (m_growth == Growth::Measuring) {
        if (rate >= double(m_settings.enoughBytesPerSecond)) {
            // As fast as a home line goes: more connections would only cost CPU.
            qCInfo(lcDownload).noquote() << "one connection:" << formatSize(qint64(rate)) + "/s; enough";
            m_growth = Growth::Settled;
            m_keepConnections = 1;
            return;
        }
        // A second connection on the archive's end: little is lost if it does not pay off.
        m_rateBefore = rate;
        m_trialWindow = 1;
        m_windowStartMs = -1;
        m_growth = Growth::Trial;
        if (!openConnection(m_settings.probeBytes))
            m_growth = Growth::Settled;
        return;
    }
    const growth::Verdict verdict =
        m_settings.judge({std::max(2, open), m_rateBefore, rate, m_trialWindow, m_settings.growthShare});
    qCInfo(lcDownload).noquote() << "connections:" << open << "at" << formatSize(qint64(rate)) + "/s, before"
                                 << formatSize(qint64(m_rateBefore)) + "/s:"
                                 << (verdict == growth::Verdict::Keep        ? "kept"
                                     : verdict == growth::Verdict::LookAgain ? "looked at again"
                                                                             : "one too many");
    switch (verdict) {
    case growth::Verdict::LookAgain:
        m_trialWindow = 2;
        m_windowStartMs = nowMs;
        m_windowStartBytes = received;
        return;
    case growth::Verdict::TooMany:
        m_growth = Growth::Settled;
        m_keepConnections = std::max(1, open - 1);
        return;
    case growth::Verdict::Keep:
        break;
    }
    m_rateBefore = rate;
    m_trialWindow = 1;
    m_windowStartMs = -1;
    if (open >= connections || !openConnection(0))
        m_growth = Growth::Settled;
}

void ArchiveDownload::publishProgress()
{
    m_notifyPending->store(false);
    if (m_ended || !m_accepted)
        return;
    DownloadFigures figures;
    figures.totalBytes = m_resume.total > 0 ? m_resume.total : 0;
    if (m_ranges) {
        // In pieces: the bytes of all of them, the speed theirs together.
        figures.receivedBytes = std::max(m_ranges->receivedBytes(), m_published.receivedBytes);
        figures.resumedFrom = m_rangesDoneAtStart;
        figures.elapsedMicros = m_settings.clock() - m_rangesStartMicros;
    } else {
        figures.receivedBytes = m_firstOffset + m_received->load();
        figures.resumedFrom = m_firstOffset;
        figures.elapsedMicros = m_settings.clock() - m_acceptedMicros;
    }
    if (m_publishedAny && figures.receivedBytes == m_published.receivedBytes && figures.resumedFrom == m_published.resumedFrom)
        return; // nothing new since the last report
    m_published = figures;
    m_publishedAny = true;
    emit progress(downloadProgress(figures));
}

void ArchiveDownload::retryLater(int pauseMs, const QString &reason)
{
    stopAllConnections(); // none works now; their record is written
    if (m_ranges) {
        m_resume.offset = m_ranges->firstMissing();
        m_resume.done = m_ranges->done();
        m_resume.total = m_ranges->total();
        m_resume.complete = false;
    }
    m_watch.stop(); // no connection opens during the pause
    qCInfo(lcDownload).noquote() << "reconnect" << m_retry.attempt() - 1 << "in" << pauseMs << "ms, after:" << reason;
    // Counted up across the whole download, the first request included, as the failure counts
    // them ("after 6 attempts" follows "attempt 6 of 6"); after progress, more are left.
    emit reconnecting(texts::reconnecting(m_retry.attempt(), m_retry.attempts()));
    m_pause.start(pauseMs);
}

void ArchiveDownload::finish(std::optional<Failure> failure)
{
    if (m_ended)
        return;
    m_ended = true;
    m_pause.stop();
    m_watch.stop();
    stopAllConnections(); // a failure ends the others: nothing is written after the end
    if (failure)
        failure->step = Failure::Step::Download;
    emit finished(failure);
}
