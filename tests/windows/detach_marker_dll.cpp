// A DLL whose shutdown code leaves a trace: on DLL_PROCESS_DETACH it creates the file named
// through setDetachMarker. The detach code runs when a process ends through ExitProcess,
// not when it is terminated.
#include <windows.h>

namespace {
char markerPath[MAX_PATH] = {};
}

extern "C" __declspec(dllexport) void setDetachMarker(const char *path)
{
    lstrcpynA(markerPath, path, MAX_PATH);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH && markerPath[0]) {
        HANDLE file = CreateFileA(markerPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    return TRUE;
}
