// The run indicator on Windows: the taskbar button's progress, the system kept awake, a flashing
// button when a run ends while the window is not the active one.
#include "installer/desktop_windows.h"
#include "installer/run_indicator.h"

#include <QPointer>
#include <QWindow>

#include <memory>

namespace {

class WindowsIndicator : public RunIndicator {
public:
    explicit WindowsIndicator(QWindow *window) : m_window(window) {}
    ~WindowsIndicator() override
    {
        if (m_awake)
            desktop::keepSystemAwake(false);
    }

    void showProgress(Progress state, double fraction) override
    {
        if (!button())
            return;
        desktop::TaskbarState taskbar = desktop::TaskbarState::None;
        switch (state) {
        case Progress::None:
            break;
        case Progress::Normal:
            taskbar = desktop::TaskbarState::Normal;
            break;
        case Progress::Indeterminate:
            taskbar = desktop::TaskbarState::Indeterminate;
            break;
        case Progress::Error:
            taskbar = desktop::TaskbarState::Error;
            break;
        }
        m_button->show(taskbar, unsigned(fraction * 1000 + 0.5));
    }

    void keepAwake(bool awake) override { m_awake = desktop::keepSystemAwake(awake) && awake; }

    void askForAttention() override
    {
        if (m_window && m_window->handle())
            desktop::flashUntilActive(reinterpret_cast<HWND>(m_window->winId()));
    }

private:
    desktop::TaskbarButton *button()
    {
        // Only a window that exists natively has a taskbar button.
        if (!m_button && m_window && m_window->handle())
            m_button = std::make_unique<desktop::TaskbarButton>(reinterpret_cast<HWND>(m_window->winId()));
        return m_button.get();
    }

    QPointer<QWindow> m_window;
    std::unique_ptr<desktop::TaskbarButton> m_button;
    bool m_awake = false;
};

} // namespace

std::unique_ptr<RunIndicator> makeDesktopRunIndicator(QWindow *window)
{
    return std::make_unique<WindowsIndicator>(window);
}
