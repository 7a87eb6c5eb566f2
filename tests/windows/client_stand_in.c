/* A stand-in for the multiplayer client, put into the test archive as samp.exe: it writes the
 * folder it was started in (UTF-8) and its command line to "client-started.txt" beside itself. */
#include <windows.h>

static void put(HANDLE file, const wchar_t *text)
{
    char buffer[4 * MAX_PATH * 4];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written;
    if (length > 1)
        WriteFile(file, buffer, (DWORD)(length - 1), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)instance; (void)previous; (void)show;
    wchar_t self[4 * MAX_PATH], folder[4 * MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, self, 4 * MAX_PATH);
    if (length == 0 || length >= 4 * MAX_PATH)
        return 2;
    wchar_t *slash = wcsrchr(self, L'\\');
    if (!slash)
        return 2;
    lstrcpyW(slash + 1, L"client-started.txt");
    if (!GetCurrentDirectoryW(4 * MAX_PATH, folder))
        return 3;
    HANDLE file = CreateFileW(self, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 4;
    put(file, folder);
    put(file, commandLine);
    CloseHandle(file);
    return 0;
}
