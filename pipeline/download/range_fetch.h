#pragma once
// One request of the archive download, taken on its connection's worker thread: it checks the
// answer against what it asked for, opens the archive file, writes the body (in large blocks) and
// hands over exactly two reports, as values: one when the answer is accepted, one when it ends.
// Its request is fixed when it is made; nothing of it is read from another thread.
//
// The first request of an attempt asks for the archive from the bytes on disk on (or whole); its
// answer may start the archive in pieces (the table of ranges, made here), where the server takes
// ranges, names the file strongly and the file system keeps unwritten ranges as holes. Each other
// request asks for one piece's range and writes only that piece.
#include "pipeline/disk/owned_files.h"
#include "pipeline/disk/volume.h"
#include "pipeline/disk/destination.h"
#include "pipeline/download/download_ranges.h"
#include "pipeline/download/http_transfer.h"
#include "pipeline/download/record_keeper.h"
#include "pipeline/download/retry_policy.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace download_files {
// A validator that can go into If-Range: an ETag ("...", no controls) or an HTTP date, bounded.
bool isWellFormedValidator(QByteArrayView value);
// A strong validator of the answer for If-Range: its ETag unless weak, else its Last-Modified;
// empty when neither is well formed.
QByteArray validatorOf(const HttpHead &head);
} // namespace download_files

struct FetchRequest {
    QString path; // the archive
    // What the bytes on disk are (both kinds): the validator and length of the answer they came
    // from, and the file's identity.
    QByteArray validator;
    qint64 total = -1;
    owned_files::Identity identity;
    bool owned = false; // the file on disk is the installer's own: it may be emptied

    // The first request: from `offset` on (0: the whole file), the ranges `done` on disk besides.
    qint64 offset = 0;
    QList<ByteSpan> done;
    bool complete = false; // all of it is on disk: only asks whether it is unchanged
    bool retry = false;    // a later attempt: a busy server or an expired link may say so
    int connections = 1;   // in pieces on up to this many, when the answer allows
    qint64 minSplitBytes = 0;
    qint64 smallestStealBytes = 1;
    FreeSpaceQuery freeSpace;
    FileSystemQuery fileSystem;

    // A piece's request: the table and the piece, and the range asked for.
    std::shared_ptr<DownloadRanges> ranges;
    int piece = -1;
    ByteSpan asked;

    std::shared_ptr<RecordKeeper> record; // the one writer of the record
    std::function<std::int64_t()> clock;
};

// The first report: the answer is taken; its body goes to disk.
struct FetchAccepted {
    qint64 total = -1;       // the whole archive's length; -1 unknown
    QByteArray validator;    // of the bytes on disk from now on
    owned_files::Identity identity;
    QString url;             // the address that answered, redirects followed
    bool startedOver = false;// the bytes on disk of before are gone (the whole file came again)
    qint64 keptBytes = 0;    // bytes on disk of before that stay
    QList<ByteSpan> kept;    // where they are
    std::shared_ptr<DownloadRanges> ranges; // made by a first answer that goes on in pieces
    bool splittable = false; // more connections may take pieces
    int piece = -1;          // the piece this answer writes, in pieces
    std::int64_t atMicros = 0;
};

// The last report.
struct FetchEnded {
    FetchEnd end;            // for the decision
    HttpOutcome outcome;
    int status = 0;
    std::optional<Failure> failure; // the disk's or the folder's reason
    qint64 written = 0;      // bytes of this answer on disk
    int piece = -1;
};

class RangeFetch : public HttpSink {
public:
    struct Reports {
        std::function<void(FetchAccepted)> accepted; // on the worker thread: hand it over
        std::function<void(FetchEnded)> ended;       // on the worker thread: hand it over
        std::function<void(qint64 bytes)> received;  // on the worker thread, after each chunk
    };

    RangeFetch(FetchRequest request, Reports reports);

    bool head(const HttpHead &head) override;
    bool body(const char *data, qint64 size) override;
    void end(const HttpOutcome &outcome) override;

private:
    bool pieceHead(const HttpHead &head);
    std::optional<Failure> open(owned_files::Mode mode);
    bool refuse(FetchEnd::Answer answer, std::optional<Failure> failure = std::nullopt);
    bool sameFile(const HttpHead &head) const;
    bool flush();
    bool write(const char *data, qint64 size);
    void wrote(qint64 size);

    FetchRequest m_in;
    Reports m_reports;
    qint64 m_offset;
    qint64 m_total;
    int m_piece;
    std::shared_ptr<DownloadRanges> m_ranges;
    owned_files::Identity m_identity;
    FetchEnd::Answer m_answer = FetchEnd::Answer::None;
    int m_status = 0;
    std::optional<Failure> m_failure;
    QFile m_file;
    QByteArray m_buffer;
    qint64 m_written = 0;
    bool m_writeFailed = false;
    bool m_pieceDone = false;
    bool m_empty = true;
};
