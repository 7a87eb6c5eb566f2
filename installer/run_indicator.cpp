/*
 * Turns the events of a run into indicator calls without repeats. Progress goes through show(),
 * which remembers what it last sent, while m_awake pairs each request to stay awake with one
 * release, whichever way the run ends.
 */
#include "installer/run_indicator.h"

#include <algorithm>
#include <cmath>

void RunIndicatorFeed::show(RunIndicator::Progress state, double fraction)
{
    // The taskbar needs no more than a step of 0.1 %: figures come once a frame.
    const int permille = state == RunIndicator::Progress::Normal ? int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)) : -1;
    // 0.5001 and 0.5004 both round to 500, so the second is dropped. Other states carry -1, so
    // their repeats are dropped too.
    if (state == m_state && permille == m_permille)
        return;
    m_state = state;
    m_permille = permille;
    m_indicator.showProgress(state, permille < 0 ? 0.0 : permille / 1000.0);
}

void RunIndicatorFeed::runStarted()
{
    if (!m_awake)
        m_indicator.keepAwake(true);
    m_awake = true;
    show(RunIndicator::Progress::Indeterminate);
}

void RunIndicatorFeed::waiting() { show(RunIndicator::Progress::Indeterminate); }

void RunIndicatorFeed::downloadProgress(double fraction)
{
    if (fraction > 0)
        show(RunIndicator::Progress::Normal, fraction);
    else
        show(RunIndicator::Progress::Indeterminate);
}

void RunIndicatorFeed::extractionProgress(double fraction) { show(RunIndicator::Progress::Normal, fraction); }

void RunIndicatorFeed::runEnded(bool succeeded)
{
    if (m_awake)
        m_indicator.keepAwake(false);
    m_awake = false;
    // An error stays shown until cleared() or a later event replaces it.
    show(succeeded ? RunIndicator::Progress::None : RunIndicator::Progress::Error);
    m_indicator.askForAttention();
}

void RunIndicatorFeed::runCancelled()
{
    if (m_awake)
        m_indicator.keepAwake(false);
    m_awake = false;
    show(RunIndicator::Progress::None);
}

void RunIndicatorFeed::cleared()
{
    // Progress of a run under way is left alone.
    if (m_state == RunIndicator::Progress::Error)
        show(RunIndicator::Progress::None);
}
