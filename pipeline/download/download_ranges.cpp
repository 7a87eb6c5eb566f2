/*
 * Divides a file of known length into pieces that cover it without overlap, so that several
 * holders can fetch parts of it at once. A piece is claimed by index through assign or assignAt,
 * rest gives the range still to ask for, and each chunk passes take before written records it;
 * release gives the piece up. Every piece carries two marks, bytes received and bytes written, and
 * the queries read one or the other. After construction all access goes through one mutex, because
 * a held piece can lose its tail to another holder between two calls.
 */
#include "pipeline/download/download_ranges.h"

#include "pipeline/common/invariant.h"

#include <algorithm>

DownloadRanges::DownloadRanges(qint64 total, const QList<ByteSpan> &done, qint64 smallestSteal)
    : m_total(total), m_smallestSteal(std::max<qint64>(1, smallestSteal))
{
    QList<ByteSpan> spans = done;
    std::sort(spans.begin(), spans.end(), [](const ByteSpan &a, const ByteSpan &b) { return a.first < b.first; });
    qint64 at = 0;
    // Spans may overlap or run past the end: with total 100, the spans 0-30, 20-50 and 70-120
    // become finished pieces 0-30, 30-50 and 70-100, with the gap 50-70 left to fetch.
    for (const ByteSpan &span : spans) {
        const qint64 first = std::clamp(span.first, at, total);
        const qint64 end = std::clamp(span.end, first, total);
        if (first > at)
            m_pieces.append({at, at, at, first, false});
        if (end > first)
            m_pieces.append({first, end, end, end, false});
        at = std::max(at, end);
    }
    if (at < total)
        m_pieces.append({at, at, at, total, false});
    checkPieces();
}

// Takes no lock itself: assign calls it with the mutex held, the constructor before the table is
// shared.
void DownloadRanges::checkPieces() const
{
    // Pieces cover the file without overlapping, each in order: first <= written <= received <= end.
    qint64 covered = 0;
    for (const Piece &p : m_pieces) {
        ZELVAR_INVARIANT(0 <= p.first && p.first <= p.written && p.written <= p.received && p.received <= p.end);
        ZELVAR_INVARIANT(p.end <= m_total);
        covered += p.end - p.first;
    }
    ZELVAR_INVARIANT(covered == std::max<qint64>(0, m_total));
}

// Unheld unfinished pieces go first, lowest offset first and whole: atMost limits only a piece
// split off a held one. Returns -1 when nothing is worth handing out.
int DownloadRanges::assign(qint64 atMost)
{
    std::lock_guard lock(m_mutex);
    int free = -1;
    for (int i = 0; i < m_pieces.size(); ++i)
        if (!m_pieces[i].held && m_pieces[i].written < m_pieces[i].end
            && (free < 0 || m_pieces[i].first < m_pieces[free].first))
            free = i;
    if (free >= 0) {
        Piece &piece = m_pieces[free];
        piece.held = true;
        piece.received = piece.written;
        return free;
    }
    // Half of the largest piece still being fetched, as long as both halves are worth a request.
    int largest = -1;
    for (int i = 0; i < m_pieces.size(); ++i)
        if (m_pieces[i].held && (largest < 0 || m_pieces[i].end - m_pieces[i].received
                                                    > m_pieces[largest].end - m_pieces[largest].received))
            largest = i;
    if (largest < 0)
        return -1;
    Piece &taken = m_pieces[largest];
    const qint64 left = taken.end - taken.received;
    if (left < 2 * m_smallestSteal)
        return -1;
    // The tail is cut off, so the holder carries on undisturbed from its received mark. With 40 of
    // 100 MiB received the cut falls at 70, or at 84 when atMost is 16 MiB.
    const qint64 middle = taken.end - (atMost > 0 ? std::min(atMost, left / 2) : left / 2);
    ZELVAR_INVARIANT(taken.received < middle && middle < taken.end);
    m_pieces.append({middle, middle, middle, taken.end, true});
    // Indexed afresh because the append may have moved the storage that taken refers to. Appending
    // also keeps the indices already handed out valid.
    m_pieces[largest].end = middle;
    checkPieces();
    return int(m_pieces.size() - 1);
}

// Matches only an unheld piece whose next missing byte is exactly first; an offset inside a piece
// gives -1.
int DownloadRanges::assignAt(qint64 first)
{
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < m_pieces.size(); ++i) {
        Piece &piece = m_pieces[i];
        if (!piece.held && piece.written == first && first < piece.end) {
            piece.held = true;
            piece.received = piece.written;
            return i;
        }
    }
    return -1;
}

ByteSpan DownloadRanges::rest(int piece) const
{
    std::lock_guard lock(m_mutex);
    const Piece &p = m_pieces.at(piece);
    return {p.received, p.end};
}

qint64 DownloadRanges::take(int piece, qint64 size, bool *ends)
{
    std::lock_guard lock(m_mutex);
    ZELVAR_INVARIANT(0 <= piece && piece < m_pieces.size() && size >= 0);
    Piece &p = m_pieces[piece];
    // The end may have moved back since the request was made: with 60 received, an end now at 70
    // and a chunk of 16, only 10 bytes fit and ends becomes true.
    const qint64 fits = std::clamp<qint64>(p.end - p.received, 0, size);
    p.received += fits;
    *ends = fits < size || p.received >= p.end;
    return fits;
}

void DownloadRanges::written(int piece, qint64 size)
{
    std::lock_guard lock(m_mutex);
    ZELVAR_INVARIANT(0 <= piece && piece < m_pieces.size() && size >= 0);
    Piece &p = m_pieces[piece];
    // Only what was taken for the piece is written: never past its end.
    ZELVAR_INVARIANT(p.written + size <= p.received);
    p.written = std::min(p.written + size, p.received);
}

void DownloadRanges::release(int piece)
{
    std::lock_guard lock(m_mutex);
    ZELVAR_INVARIANT(0 <= piece && piece < m_pieces.size());
    Piece &p = m_pieces[piece];
    p.held = false;
    // Bytes taken but never written are forgotten, so the next holder fetches them again;
    // receivedBytes can therefore drop.
    p.received = p.written;
}

QList<ByteSpan> DownloadRanges::done() const
{
    std::lock_guard lock(m_mutex);
    QList<ByteSpan> spans;
    for (const Piece &p : m_pieces)
        if (p.written > p.first)
            spans.append({p.first, p.written});
    // Splits append pieces out of file order, so sorting comes before joining. Pieces 0-50, fully
    // written, and 50-80, written to 60, give one span 0-60.
    std::sort(spans.begin(), spans.end(), [](const ByteSpan &a, const ByteSpan &b) { return a.first < b.first; });
    QList<ByteSpan> joined;
    for (const ByteSpan &span : spans) {
        if (!joined.isEmpty() && joined.last().end >= span.first)
            joined.last().end = std::max(joined.last().end, span.end);
        else
            joined.append(span);
    }
    for (qsizetype i = 0; i < joined.size(); ++i)
        ZELVAR_INVARIANT(joined[i].first < joined[i].end && joined[i].end <= m_total
                         && (i == 0 || joined[i - 1].end < joined[i].first));
    return joined;
}

qint64 DownloadRanges::bytesUpTo(qint64 Piece::*mark) const
{
    std::lock_guard lock(m_mutex);
    qint64 sum = 0;
    for (const Piece &p : m_pieces)
        sum += p.*mark - p.first;
    return sum;
}

qint64 DownloadRanges::doneBytes() const { return bytesUpTo(&Piece::written); }

qint64 DownloadRanges::receivedBytes() const { return bytesUpTo(&Piece::received); }

// Also true for an empty table, as a total of zero makes.
bool DownloadRanges::complete() const
{
    std::lock_guard lock(m_mutex);
    return std::all_of(m_pieces.begin(), m_pieces.end(), [](const Piece &p) { return p.written == p.end; });
}

int DownloadRanges::piecesUnderWay() const
{
    std::lock_guard lock(m_mutex);
    // A piece written to its end no longer counts, even while still held.
    return int(std::count_if(m_pieces.begin(), m_pieces.end(), [](const Piece &p) { return p.held && p.written < p.end; }));
}

qint64 DownloadRanges::firstMissing() const
{
    std::lock_guard lock(m_mutex);
    // Stays at the total when nothing is missing.
    qint64 first = m_total;
    for (const Piece &p : m_pieces)
        if (p.written < p.end)
            first = std::min(first, p.written);
    return first;
}
