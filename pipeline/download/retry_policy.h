#pragma once
// When the download tries again and when it gives up, in one value: the pauses before each new
// attempt, the stall rule that turns a crawling transfer into a drop, the rule for progress that
// earns a fresh set of attempts, the count of attempts that the reconnect line and the failure
// both read, and the one decision taken when any connection's request ends.
#include <QList>
#include <QtGlobal>

#include <optional>

// Slower than bytesPerSecond for `seconds` in a row: the connection counts as dropped.
struct StallRule {
    int seconds = 60;
    int bytesPerSecond = 1024; // below this a transfer is stuck, as a player would call it
};

// How one connection's request ended, as the decision reads it.
struct FetchEnd {
    // What was made of the answer's head.
    enum class Answer {
        None,         // no head came (refused, reset, TLS, stalled before it)
        Accepted,     // the body was taken
        Unchanged,    // the whole archive is on disk and the server's file is the same
        Status,       // a status the download cannot use
        Expired,      // 403, 404 or 410 where the link worked before: looked up again
        Busy,         // 408, 429 or 5xx where the link worked before
        Mismatch,     // the answer does not fit the bytes on disk: from the first byte again
        OtherVersion, // a piece's answer from another version of the file (validator, or a 200)
        Declined,     // a piece's answer that is not the range asked for
        Encoded,      // a range sent with a Content-Encoding: not the file's bytes
        Refused,      // the disk or the folder said no (its failure says why)
    };
    // How the transfer ended (the library's side).
    enum class Transfer { Complete, Stopped, Dropped, Failed, Cancelled };

    Answer answer = Answer::None;
    Transfer transfer = Transfer::Failed;
    bool writeFailed = false; // a write to the archive failed
    bool rangeDone = false;   // every byte this request was for is on disk
    bool allDone = false;     // the whole archive is on disk
    bool empty = false;       // a whole answer without a byte
    bool extra = false;       // another connection was still working when this one ended
};

struct Decision {
    enum class Action {
        Next,            // this connection's work is done: the next piece, or the end when all is on disk
        Done,            // the whole archive is on disk
        Reuse,           // the archive on disk is the server's file: nothing to fetch
        Retry,           // after pauseMs, a new attempt from the bytes on disk; the player is told
        RetryQuietly,    // an extra connection's trouble: its range goes back, the player is not told
        FewerConnections,// no more extra connections: the rest on one
        Restart,         // the bytes on disk are of another file: from the first byte, at once
        Relookup,        // the link has expired: a fresh one, once
        Fail,            // the download ends with a failure (`why`)
    };
    enum class Why { None, Answer, Status, Connection, GaveUp, TooManyRestarts, Empty, NoAnswer, Disk };
    Action action = Action::Fail;
    int pauseMs = 0;
    Why why = Why::None;
    friend bool operator==(const Decision &, const Decision &) = default;
};

class RetryPolicy {
public:
    static QList<int> defaultPausesMs() { return {2000, 4000, 8000, 16000, 30000}; }
    static constexpr qint64 DefaultMeaningfulBytes = 1024 * 1024;

    explicit RetryPolicy(QList<int> pausesMs = defaultPausesMs(), qint64 meaningfulBytes = DefaultMeaningfulBytes)
        : m_pausesMs(std::move(pausesMs)), m_meaningfulBytes(meaningfulBytes)
    {
    }

    StallRule stall;

    // A download begins with these bytes already on disk (an earlier run's).
    void begin(qint64 onDisk);
    // An attempt ended with `onDisk` bytes of `total` (-1: unknown) on disk. Only bytes beyond the
    // most ever on disk count, and a good deal of them (or the whole rest): neither a trickle nor
    // a server that starts over every time keeps the attempts going.
    void attemptEnded(qint64 onDisk, qint64 total);
    // After a drop: the pause before the next attempt, counted; none when every attempt is used.
    std::optional<int> nextPause();

    // What comes after a request's end: every connection's end is decided here, and the counts
    // it reads (attempts, restarts, extra connections' troubles, the one look-up) are kept here.
    Decision decide(const FetchEnd &end);
    // The server sent the whole file where bytes on disk were to be resumed: a restart too. False
    // once restarts are used up.
    bool restarted();

    static constexpr int MaxRestarts = 3;
    static constexpr int MaxQuietRetries = 3;   // extra connections' troubles before they stop
    static constexpr int MaxOtherVersions = 10; // another version's answers on the last connection

    // The attempt under way, the first request being 1.
    int attempt() const { return m_reconnects + 1; }
    // How many attempts there are in all, as far as is known now (progress adds more).
    int attempts() const { return m_reconnects - m_retries + int(m_pausesMs.size()) + 1; }
    const QList<int> &pausesMs() const { return m_pausesMs; }

private:
    QList<int> m_pausesMs;
    qint64 m_meaningfulBytes;
    int m_retries = 0;    // pauses used since the last attempt that brought progress
    int m_reconnects = 0; // in all
    qint64 m_mostOnDisk = 0;
    int m_restarts = 0;
    int m_quietRetries = 0;
    int m_otherVersions = 0;
    bool m_relookedUp = false;
};
