/*
 * Wraps the Win32 calls for taskbar progress, sleep and flashing. TaskbarButton makes its COM
 * object in the first show() and keeps the result in m_made, so a failed start is handed back by
 * later calls and not tried again.
 */
#include "installer/desktop_windows.h"

#include <shobjidl.h>

namespace desktop {

TaskbarButton::~TaskbarButton()
{
    // The interface goes before COM is shut down. CoUninitialize must match a successful
    // CoInitializeEx, which includes S_FALSE for a thread that had COM already.
    if (m_taskbar)
        m_taskbar->Release();
    if (m_comStarted)
        CoUninitialize();
}

HRESULT TaskbarButton::show(TaskbarState state, unsigned permille)
{
    if (m_made == E_PENDING) {
        // The window's thread usually has COM already (Qt starts OLE); started here otherwise.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        m_comStarted = SUCCEEDED(com);
        m_made = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                  reinterpret_cast<void **>(&m_taskbar));
        if (SUCCEEDED(m_made))
            m_made = m_taskbar->HrInit();
    }
    if (FAILED(m_made) || !m_taskbar)
        return m_made;
    TBPFLAG flag = TBPF_NOPROGRESS;
    switch (state) {
    case TaskbarState::None:
        break;
    case TaskbarState::Normal:
        flag = TBPF_NORMAL;
        break;
    case TaskbarState::Indeterminate:
        flag = TBPF_INDETERMINATE;
        break;
    case TaskbarState::Error:
        flag = TBPF_ERROR;
        break;
    }
    // State first, then the value: 425 fills 42.5% of the button. None and Indeterminate take no
    // value.
    HRESULT result = m_taskbar->SetProgressState(m_window, flag);
    // The error state shows as a full red bar.
    if (SUCCEEDED(result) && (state == TaskbarState::Normal || state == TaskbarState::Error))
        result = m_taskbar->SetProgressValue(m_window, state == TaskbarState::Error ? 1000 : permille, 1000);
    return result;
}

bool keepSystemAwake(bool awake)
{
    // ES_CONTINUOUS alone withdraws the earlier request. The call returns the previous state, or 0
    // on failure.
    return SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS) != 0;
}

bool flashUntilActive(HWND window)
{
    if (GetForegroundWindow() == window)
        return false;
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    // The result tells whether the window was active before, not success, so it is not used.
    FlashWindowEx(&flash);
    return true;
}

} // namespace desktop
