#include "pipeline/download/retry_policy.h"

#include <algorithm>

void RetryPolicy::begin(qint64 onDisk)
{
    m_retries = m_reconnects = 0;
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
