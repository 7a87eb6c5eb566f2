#pragma once
// The Windows calls behind the run indicator, in plain Win32 (shared with the Windows tests).
#include <windows.h>

struct ITaskbarList3;

namespace desktop {

enum class TaskbarState { None, Normal, Indeterminate, Error };

// The taskbar button of one window; the taskbar's interface is made at the first use.
class TaskbarButton {
public:
    explicit TaskbarButton(HWND window) : m_window(window) {}
    ~TaskbarButton();
    TaskbarButton(const TaskbarButton &) = delete;
    TaskbarButton &operator=(const TaskbarButton &) = delete;

    // The state, and for Normal the part done out of 1000; the taskbar's result (S_OK, ...).
    HRESULT show(TaskbarState state, unsigned permille);

private:
    HWND m_window;
    ITaskbarList3 *m_taskbar = nullptr;
    bool m_comStarted = false;
    HRESULT m_made = E_PENDING;
};

// While `awake`, the system does not go to sleep (the display may). Per thread: call it from the
// one thread. True when the system took the new state.
bool keepSystemAwake(bool awake);

// Flashes the window's taskbar button until the window comes to the front; nothing (false) when
// it is the active window already.
bool flashUntilActive(HWND window);

} // namespace desktop
