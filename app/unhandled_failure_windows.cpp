#include "app/unhandled_failure.h"

#include <windows.h>

void endAsCrash()
{
    // A fail-fast exception goes straight to Windows Error Reporting (and a debugger), past any
    // handler in the process; abort() would only end with exit code 3 and a message box of the
    // C runtime's.
    RaiseFailFastException(nullptr, nullptr, 0);
    TerminateProcess(GetCurrentProcess(), 0xC0000409u); // where fail-fast is not there to be had
    for (;;)
        Sleep(INFINITE);
}
