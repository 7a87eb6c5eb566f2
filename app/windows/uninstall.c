/* The removal program that a successful install writes into "SAMP Zelvar" as uninstall.exe, and
 * that Apps & features starts. It asks once (unless started with /S), then removes the install
 * folder with everything in it, the two "SAMP Zelvar" shortcuts, the Apps & features entry, and the
 * client's gta_sa_exe value only while it still points into this folder.
 *
 * It removes only the folder it was written into: one named "SAMP Zelvar" whose path the Apps &
 * features entry names (a copy elsewhere refuses), and it never follows a link or junction out of
 * it (the link itself goes). A program cannot delete its own file while it runs, so it copies
 * itself to the temporary folder, starts the copy on the folder and ends; the copy waits for it,
 * removes everything, and has the temporary folder's copy deleted once it has ended.
 *   uninstall.exe [/S]                          from the install folder
 *   <temporary copy> /remove <folder> <pid> [/S]
 * Exit codes: 0 removed (or the removal started), 1 declined, 3 refused, 4 something stayed. */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <stdio.h>
#include <wchar.h>

#define ENTRY L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvarSAMP"
#define FOLDER_NAME L"SAMP Zelvar"
#define TITLE L"Dezinstalare SAMP Zelvar"

static int silent;

static void say(const wchar_t *text, UINT icon)
{
    if (!silent)
        MessageBoxW(NULL, text, TITLE, MB_OK | icon);
}

/* The folder the Apps & features entry names; empty when there is no entry. */
static void entryFolder(wchar_t *out, DWORD size)
{
    DWORD bytes = size * sizeof(wchar_t);
    out[0] = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, ENTRY, L"InstallLocation", RRF_RT_REG_SZ, NULL, out, &bytes) != ERROR_SUCCESS)
        out[0] = 0;
}

/* The folder is "SAMP Zelvar" and the one the entry names. */
static int isOurFolder(const wchar_t *folder)
{
    wchar_t named[MAX_PATH * 2];
    entryFolder(named, MAX_PATH * 2);
    const wchar_t *last = wcsrchr(folder, L'\\');
    return named[0] && last && _wcsicmp(last + 1, FOLDER_NAME) == 0 && _wcsicmp(named, folder) == 0;
}

/* Removes the folder's contents and the folder; a link or junction inside goes itself, what it
 * points to stays. Returns the count of entries that could not be removed. */
static int removeTree(const wchar_t *folder, const wchar_t *keep)
{
    wchar_t pattern[MAX_PATH * 2];
    int left = 0;
    swprintf(pattern, MAX_PATH * 2, L"%ls\\*", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
                continue;
            wchar_t path[MAX_PATH * 2];
            swprintf(path, MAX_PATH * 2, L"%ls\\%ls", folder, found.cFileName);
            if (keep && _wcsicmp(path, keep) == 0)
                continue;
            const DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    left += removeTree(path, keep);
                else if (!RemoveDirectoryW(path))
                    ++left;
            } else if (!DeleteFileW(path)) {
                ++left;
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (!keep && !RemoveDirectoryW(folder))
        ++left;
    return left;
}

static void removeShortcut(const KNOWNFOLDERID *where)
{
    wchar_t *place = NULL;
    if (SUCCEEDED(SHGetKnownFolderPath(where, 0, NULL, &place)) && place) {
        wchar_t link[MAX_PATH * 2];
        swprintf(link, MAX_PATH * 2, L"%ls\\" FOLDER_NAME L".lnk", place);
        DeleteFileW(link);
    }
    CoTaskMemFree(place);
}

/* gta_sa_exe goes only while it names a file in this folder. */
static void removeClientValue(const wchar_t *folder)
{
    wchar_t value[MAX_PATH * 2];
    DWORD bytes = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\SAMP", L"gta_sa_exe", RRF_RT_REG_SZ, NULL, value, &bytes) != ERROR_SUCCESS)
        return;
    const size_t length = wcslen(folder);
    if (_wcsnicmp(value, folder, length) == 0 && value[length] == L'\\') {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\SAMP", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"gta_sa_exe");
            RegCloseKey(key);
        }
    }
}

/* Has this temporary copy deleted once it has ended. */
static void deleteSelfLater(void)
{
    wchar_t self[MAX_PATH], command[MAX_PATH * 3], system[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    GetSystemDirectoryW(system, MAX_PATH);
    swprintf(command, MAX_PATH * 3, L"\"%ls\\cmd.exe\" /c ping -n 3 127.0.0.1 >nul & del /f /q \"%ls\"", system, self);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, system, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

/* The temporary copy's part: everything goes. */
static int removeAll(const wchar_t *folder, DWORD parent)
{
    HANDLE waited = OpenProcess(SYNCHRONIZE, FALSE, parent);
    if (waited) {
        WaitForSingleObject(waited, 30000);
        CloseHandle(waited);
    }
    if (!isOurFolder(folder)) {
        say(L"SAMP Zelvar nu mai este instalat aici: nu am șters nimic.", MB_ICONSTOP);
        return 3;
    }
    const int left = removeTree(folder, NULL);
    removeShortcut(&FOLDERID_Programs);
    removeShortcut(&FOLDERID_Desktop);
    removeClientValue(folder);
    RegDeleteKeyW(HKEY_CURRENT_USER, ENTRY);
    deleteSelfLater();
    if (left) {
        wchar_t text[MAX_PATH * 3];
        swprintf(text, MAX_PATH * 3, L"Unele fișiere din %ls nu au putut fi șterse (poate sunt deschise). Șterge-le de mână.", folder);
        say(text, MB_ICONWARNING);
        return 4;
    }
    return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    int count = 0;
    wchar_t **args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i)
        if (_wcsicmp(args[i], L"/S") == 0)
            silent = 1;
    if (count >= 4 && wcscmp(args[1], L"/remove") == 0)
        return removeAll(args[2], (DWORD)wcstoul(args[3], NULL, 10));

    wchar_t self[MAX_PATH], folder[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    wcscpy(folder, self);
    wchar_t *last = wcsrchr(folder, L'\\');
    if (last)
        *last = 0;
    if (!isOurFolder(folder)) {
        say(L"Acest program de dezinstalare nu este în folderul în care a fost instalat SAMP Zelvar, așa că nu șterge "
            L"nimic. Pentru a elimina jocul, folosește Setări → Aplicații sau programul din folderul SAMP Zelvar.",
            MB_ICONSTOP);
        return 3;
    }
    if (!silent) {
        wchar_t question[MAX_PATH * 3];
        swprintf(question, MAX_PATH * 3,
                 L"Ștergi SAMP Zelvar de pe acest calculator?\r\n\r\nSe șterge folderul %ls cu tot ce este în el, "
                 L"inclusiv fișierele adăugate de tine (capturi, setări, moduri), plus scurtăturile de pe desktop și "
                 L"din meniul Start.",
                 folder);
        if (MessageBoxW(NULL, question, TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return 1;
    }
    /* Its own file stays while it runs: a copy in the temporary folder removes everything. */
    wchar_t temp[MAX_PATH], copy[MAX_PATH], command[MAX_PATH * 4];
    GetTempPathW(MAX_PATH, temp);
    swprintf(copy, MAX_PATH, L"%lszelvar-uninstall-%lu.exe", temp, (unsigned long)GetCurrentProcessId());
    if (!CopyFileW(self, copy, FALSE)) {
        say(L"Dezinstalarea nu a putut porni: folderul temporar nu poate fi folosit.", MB_ICONSTOP);
        return 4;
    }
    swprintf(command, MAX_PATH * 4, L"\"%ls\" /remove \"%ls\" %lu%ls", copy, folder, (unsigned long)GetCurrentProcessId(),
             silent ? L" /S" : L"");
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(copy, command, NULL, NULL, FALSE, 0, NULL, temp, &startup, &process)) {
        DeleteFileW(copy);
        say(L"Dezinstalarea nu a putut porni.", MB_ICONSTOP);
        return 4;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
