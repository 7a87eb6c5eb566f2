#include "pipeline/system/process_exit.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

void endProcessNow(int exitCode)
{
    std::fflush(nullptr);
    // Not ExitProcess (behind _Exit): it stops the other threads wherever they are and then
    // runs every DLL's detach code, which can hang or crash on state those threads held.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    // Only reached if Windows refused to end the process; the ordinary way out still ends it.
    std::_Exit(exitCode);
}
