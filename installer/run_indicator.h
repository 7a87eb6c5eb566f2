#pragma once
// What the desktop shows of an install outside the window: its progress on the taskbar button,
// a PC kept awake while it runs, and a call for attention when it ends out of sight. On Windows
// the taskbar (ITaskbarList3), SetThreadExecutionState and FlashWindowEx; elsewhere nothing.
#include <QtGlobal>

#include <functional>
#include <memory>

class QWindow;

class RunIndicator {
public:
    enum class Progress { None, Normal, Indeterminate, Error };

    virtual ~RunIndicator() = default;
    // `fraction` counts for Normal only.
    virtual void showProgress(Progress state, double fraction) = 0;
    // The system stays on (the display may still turn off) while `awake`.
    virtual void keepAwake(bool awake) = 0;
    // Draws the user's eye to the window, unless it is the active one.
    virtual void askForAttention() = 0;
};

// The system's own for a window; a stand-in that does nothing where there is none.
std::unique_ptr<RunIndicator> makeDesktopRunIndicator(QWindow *window);

// Turns a run's events into what the indicator shows.
class RunIndicatorFeed {
public:
    explicit RunIndicatorFeed(RunIndicator &indicator) : m_indicator(indicator) {}

    void runStarted();                                  // awake, indeterminate until figures come
    void waiting();                                     // link lookup, reconnect pauses
    void downloadProgress(double fraction);             // 0 without a known length: indeterminate
    void extractionProgress(double fraction);
    void runEnded(bool succeeded);                      // awake no more; cleared or an error, and attention
    void runCancelled();                                // awake no more, cleared, no attention
    void cleared();                                     // a new press or folder choice after a failure

private:
    void show(RunIndicator::Progress state, double fraction = 0);

    RunIndicator &m_indicator;
    RunIndicator::Progress m_state = RunIndicator::Progress::None;
    int m_permille = -1;
    bool m_awake = false;
};
