#include "pipeline/download/growth_trial.h"

#include <algorithm>

namespace growth {

Verdict judge(const Trial &trial)
{
    const int before = std::max(1, trial.connections - 1);
    // Each of the connections before brought rateBefore / before; the new one must add `share` of that.
    const double needed = trial.rateBefore * (1.0 + trial.share / before);
    if (trial.rateNow >= needed)
        return Verdict::Keep;
    return trial.window < 2 ? Verdict::LookAgain : Verdict::TooMany;
}

int windowMs(qint64 answerMs, int longestMs)
{
    if (answerMs < 0)
        return longestMs;
    return int(std::clamp<qint64>(4 * answerMs, longestMs / 2, longestMs));
}

} // namespace growth
