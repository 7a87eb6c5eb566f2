#pragma once
// When the download tries again and when it gives up, in one value: the pauses before each new
// attempt, the stall rule that turns a crawling transfer into a drop, the rule for progress that
// earns a fresh set of attempts, and the count of attempts that the reconnect line and the
// failure both read.
#include <QList>
#include <QtGlobal>

#include <optional>

// Slower than bytesPerSecond for `seconds` in a row: the connection counts as dropped.
struct StallRule {
    int seconds = 60;
    int bytesPerSecond = 1024; // below this a transfer is stuck, as a player would call it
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
};
