#pragma once
// The archive as pieces that several connections fetch at once: which bytes are on disk, which
// are being fetched by whom, and which are left. Shared by the connections' threads; every call
// is safe from any thread.
#include <QList>
#include <QtGlobal>

#include <mutex>

struct ByteSpan {
    qint64 first = 0; // the first byte
    qint64 end = 0;   // one past the last byte
    friend bool operator==(const ByteSpan &, const ByteSpan &) = default;
};

class DownloadRanges {
public:
    // A file of `total` bytes of which `done` are on disk already; `smallestSteal` is the least a
    // connection takes from another's piece (half of a piece is taken only when both halves are
    // at least this large).
    DownloadRanges(qint64 total, const QList<ByteSpan> &done, qint64 smallestSteal);

    qint64 total() const { return m_total; }

    // Hands a piece to a connection: the left one that starts first, else the second half of the
    // piece with most left to fetch (its owner stops at the half), or only its last `atMost` bytes
    // when that is less. -1 when nothing is left to hand.
    int assign(qint64 atMost = 0);
    // Hands the piece that starts at `first` (a request already asked for it), if it is free.
    int assignAt(qint64 first);
    // The piece's next byte to fetch and its end now (the end moves down when half is taken).
    ByteSpan rest(int piece) const;
    // How many of `size` bytes just received belong to the piece (the rest is another's); they
    // are counted as received. `ends`: the piece has all its bytes now.
    qint64 take(int piece, qint64 size, bool *ends);
    // `size` bytes of the piece are on disk.
    void written(int piece, qint64 size);
    // The connection lets go of the piece; what it did not write is left for another.
    void release(int piece);

    QList<ByteSpan> done() const;      // on disk, joined, in order
    qint64 doneBytes() const;
    qint64 receivedBytes() const;      // on disk or on its way there
    bool complete() const;
    int piecesUnderWay() const;        // held by a connection and not written to their end
    // The first byte not on disk; total() when all are.
    qint64 firstMissing() const;

private:
    struct Piece {
        qint64 first;
        qint64 written;  // [first, written) is on disk
        qint64 received; // [written, received) is on its way to disk
        qint64 end;
        bool held;
    };
    void checkPieces() const; // with the lock held
    // Each piece's bytes from its first to the mark, summed.
    qint64 bytesUpTo(qint64 Piece::*mark) const;

    qint64 m_total;
    qint64 m_smallestSteal;
    mutable std::mutex m_mutex;
    QList<Piece> m_pieces;
};
