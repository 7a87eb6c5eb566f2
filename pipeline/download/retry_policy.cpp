#include "pipeline/download/retry_policy.h"

#include <algorithm>

void RetryPolicy::begin(qint64 onDisk)
{
    m_retries = m_reconnects = m_restarts = m_quietRetries = m_otherVersions = 0;
    m_relookedUp = false;
    m_mostOnDisk = std::max<qint64>(0, onDisk);
}

void RetryPolicy::attemptEnded(qint64 onDisk, qint64 total)
{
    const qint64 rest = total > 0 ? total - m_mostOnDisk : m_meaningfulBytes;
    if (onDisk - m_mostOnDisk >= std::min(m_meaningfulBytes, std::max<qint64>(rest, 1)))
        m_retries = 0;
    m_mostOnDisk = std::max(m_mostOnDisk, onDisk);
}

std::optional<int> RetryPolicy::nextPause()
{
    if (m_retries >= m_pausesMs.size())
        return std::nullopt;
    ++m_retries;
    ++m_reconnects;
    return m_pausesMs.at(m_retries - 1);
}

bool RetryPolicy::restarted() { return ++m_restarts <= MaxRestarts; }

Decision RetryPolicy::decide(const FetchEnd &end)
{
    using Action = Decision::Action;
    using Why = Decision::Why;
    using Answer = FetchEnd::Answer;
    using Transfer = FetchEnd::Transfer;
    const auto fail = [](Why why) { return Decision{Action::Fail, 0, why}; };
    // The connection was let go by the download itself (taken over, stopped): its range goes back.
    if (end.transfer == Transfer::Cancelled)
        return {Action::Next};
    // The disk's faults end the download whoever met them: another try meets them too.
    if (end.writeFailed || end.answer == Answer::Refused)
        return fail(Why::Disk);
    // An extra connection's trouble is the download's own business: its range goes back to the
    // others, and after a few such troubles the rest comes on the connections there are.
    const auto quietly = [this] {
        return ++m_quietRetries <= MaxQuietRetries ? Decision{Action::RetryQuietly} : Decision{Action::FewerConnections};
    };
    if (end.extra) {
        switch (end.answer) {
        case Answer::Accepted:
            if (end.rangeDone)
                return {Action::Next};
            return end.transfer == Transfer::Failed ? Decision{Action::FewerConnections} : quietly();
        case Answer::None:
            return end.transfer == Transfer::Dropped ? quietly() : Decision{Action::FewerConnections};
        case Answer::Unchanged: // only a first request asks whether the archive is unchanged
        case Answer::Status:
        case Answer::Expired:
        case Answer::Busy:
        case Answer::Mismatch:
        case Answer::OtherVersion:
        case Answer::Declined:
        case Answer::Encoded:
        case Answer::Refused:
            return {Action::FewerConnections};
        }
    }
    // The last connection working, or the first request: what it met is what the player meets.
    const auto retry = [this] {
        const auto pause = nextPause();
        return pause ? Decision{Action::Retry, *pause} : Decision{Action::Fail, 0, Why::GaveUp};
    };
    switch (end.answer) {
    case Answer::Unchanged:
        return {Action::Reuse};
    case Answer::Status:
        return fail(Why::Status);
    case Answer::Expired:
        if (m_relookedUp)
            return fail(Why::Status);
        m_relookedUp = true;
        return {Action::Relookup};
    case Answer::Busy:
        return retry();
    case Answer::Mismatch:
        return restarted() ? Decision{Action::Restart} : fail(Why::TooManyRestarts);
    case Answer::OtherVersion:
        // Servers behind one address may name one file differently; a real change shows in
        // every answer, and then the whole new file is fetched.
        if (++m_otherVersions <= MaxOtherVersions)
            return {Action::RetryQuietly};
        m_otherVersions = 0;
        return restarted() ? Decision{Action::Restart} : fail(Why::TooManyRestarts);
    case Answer::Declined: // ranges refused on the last connection: the rest in one answer
        return {Action::FewerConnections};
    case Answer::Encoded: // a coded range: asked again, as after a drop
        return retry();
    case Answer::None:
        if (end.transfer == Transfer::Complete)
            return fail(Why::NoAnswer);
        return end.transfer == Transfer::Dropped ? retry() : fail(Why::Connection);
    case Answer::Accepted:
        break;
    case Answer::Refused:
        return fail(Why::Disk);
    }
    if (end.empty && end.transfer == Transfer::Complete)
        return fail(Why::Empty);
    if (end.allDone)
        return {Action::Done};
    switch (end.transfer) {
    case Transfer::Complete:
        // A range whole, or an answer that ended before the archive did: the rest is asked for.
        return end.rangeDone ? Decision{Action::Next} : retry();
    case Transfer::Dropped:
        return retry();
    case Transfer::Stopped:
        return end.rangeDone ? Decision{Action::Next} : fail(Why::Connection);
    case Transfer::Failed:
    case Transfer::Cancelled:
        return fail(Why::Connection);
    }
    return fail(Why::Connection);
}
