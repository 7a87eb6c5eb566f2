/* The removal program that a successful install writes into "SAMP Zelvar" as uninstall.exe, and
 * that Apps & features starts. It asks once (unless started with /S), then removes the install
 * folder with everything in it, the two "SAMP Zelvar" shortcuts, the Apps & features entry, and the
 * client's gta_sa_exe value only while it still points into this folder.
 *
 * It removes only the folder it was written into: one named "SAMP Zelvar" whose path the Apps &
 * features entry names, and whose marker file holds the install's id that the entry holds too (a
 * copy elsewhere, or a changed entry that names another folder of that name, refuses). An install
 * made before the marker has no id on either side: its folder must then hold the removal program
 * and the client. It never follows a link or junction out of the folder (the link itself goes).
 *
 * Nothing is left half-done: everything but the program itself, the client and the marker goes
 * first (they make the folder known as ours, and go last); when
 * anything stays (a file open elsewhere, access denied), the entry, the program, the marker, the
 * shortcuts and the client's value all stay, the exit code is 4 and the dialog names the file and,
 * where Windows says, the program holding it. A program cannot delete its own file while it runs,
 * so once the rest is gone it copies itself to the temporary folder and starts the copy on the
 * folder; the copy waits for it to end, removes the last files and the folder, then the shortcuts,
 * the client's value and the entry, and has the temporary folder's copy deleted once it has ended.
 *   uninstall.exe [/S]                          from the install folder
 *   <temporary copy> /remove <folder> <pid> [/S]
 * Exit codes: 0 removed (or the last step started), 1 declined, 3 refused, 4 something stayed. */
#include <windows.h>
#include <knownfolders.h>
#include <restartmanager.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define ENTRY L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvarSAMP"
#define FOLDER_NAME L"SAMP Zelvar"
#define TITLE L"Dezinstalare SAMP Zelvar"
#define MARKER L"zelvar-installer.folder"
#define PROGRAM L"uninstall.exe"
#define CLIENT L"samp.exe"
#define ID_SIZE 80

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

/* The install's id in the Apps & features entry; empty when it has none. */
static void entryId(wchar_t *out, DWORD size)
{
    DWORD bytes = size * sizeof(wchar_t);
    out[0] = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, ENTRY, L"InstallId", RRF_RT_REG_SZ, NULL, out, &bytes) != ERROR_SUCCESS)
        out[0] = 0;
}

static int isPlainFile(const wchar_t *folder, const wchar_t *name)
{
    wchar_t path[MAX_PATH * 2];
    swprintf(path, MAX_PATH * 2, L"%ls\\%ls", folder, name);
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES
           && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

/* The id in the folder's marker, "id=..." on a line of its own: 1 with the id (empty when the
 * marker has none), 0 when there is no marker, -1 when something else has its name. */
static int markerId(const wchar_t *folder, wchar_t *out, size_t size)
{
    wchar_t path[MAX_PATH * 2];
    out[0] = 0;
    swprintf(path, MAX_PATH * 2, L"%ls\\" MARKER, folder);
    if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (!isPlainFile(folder, MARKER))
        return -1;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    char text[4097];
    DWORD got = 0;
    const BOOL read = ReadFile(file, text, sizeof text - 1, &got, NULL);
    CloseHandle(file);
    if (!read)
        return -1;
    text[got] = 0;
    for (const char *line = text; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
        if (strncmp(line, "id=", 3) != 0)
            continue;
        size_t length = 0;
        for (const char *c = line + 3; length + 1 < size && ((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')
                                                             || (*c >= 'A' && *c <= 'F') || *c == '-');
             ++c)
            out[length++] = (wchar_t)*c;
        out[length] = 0;
        break;
    }
    return 1;
}

enum Ownership { OURS, NOT_NAMED, NOT_MARKED };

/* The folder is "SAMP Zelvar", the one the entry names, and marked with the entry's id; an install
 * from before the marker (no id in the entry, no marker) holds the removal program and the client. */
static enum Ownership ownership(const wchar_t *folder)
{
    wchar_t named[MAX_PATH * 2], id[ID_SIZE], mark[ID_SIZE];
    entryFolder(named, MAX_PATH * 2);
    const wchar_t *last = wcsrchr(folder, L'\\');
    if (!named[0] || !last || _wcsicmp(last + 1, FOLDER_NAME) != 0 || _wcsicmp(named, folder) != 0)
        return NOT_NAMED;
    entryId(id, ID_SIZE);
    const int marker = markerId(folder, mark, ID_SIZE);
    if (id[0])
        return marker == 1 && _wcsicmp(id, mark) == 0 ? OURS : NOT_MARKED;
    return marker == 0 && isPlainFile(folder, PROGRAM) && isPlainFile(folder, CLIENT) ? OURS : NOT_MARKED;
}

static int refuse(const wchar_t *folder, enum Ownership why)
{
    wchar_t text[MAX_PATH * 4];
    if (why == NOT_MARKED)
        swprintf(text, MAX_PATH * 4,
                 L"Folderul %ls nu poartă semnul instalării SAMP Zelvar din Setări → Aplicații, așa că nu am șters "
                 L"nimic din el.",
                 folder);
    else
        swprintf(text, MAX_PATH * 4, L"SAMP Zelvar nu este instalat în %ls: nu am șters nimic.", folder);
    say(text, MB_ICONSTOP);
    return 3;
}

/* Removes what the folder holds and, unless something is kept, the folder; a link or junction
 * inside goes itself, what it points to stays. Entries named in `keep` (full paths) stay. Returns the
 * count of entries that could not be removed; the first of them goes into `first`. */
static int removeTree(const wchar_t *folder, const wchar_t *const *keep, int kept, wchar_t *first)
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
            int keepIt = 0;
            for (int i = 0; i < kept; ++i)
                keepIt |= keep[i] && _wcsicmp(path, keep[i]) == 0;
            if (keepIt)
                continue;
            const DWORD attributes = found.dwFileAttributes;
            if (attributes & FILE_ATTRIBUTE_READONLY)
                SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY);
            int failed = 0;
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    const int inside = removeTree(path, NULL, 0, first);
                    left += inside;
                    failed = !inside && !RemoveDirectoryW(path);
                } else
                    failed = !RemoveDirectoryW(path);
            } else
                failed = !DeleteFileW(path);
            if (failed) {
                if (!first[0])
                    wcscpy(first, path);
                ++left;
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return left;
}

/* The program Windows says holds `path` open (Restart Manager); empty when it does not say. */
static void holderOf(const wchar_t *path, wchar_t *name, size_t size)
{
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {0};
    name[0] = 0;
    if (RmStartSession(&session, 0, key) != ERROR_SUCCESS)
        return;
    LPCWSTR files[1] = {path};
    if (RmRegisterResources(session, 1, files, 0, NULL, 0, NULL) == ERROR_SUCCESS) {
        RM_PROCESS_INFO info[4];
        UINT needed = 0, count = 4;
        DWORD reasons = 0;
        const DWORD listed = RmGetList(session, &needed, &count, info, &reasons);
        if ((listed == ERROR_SUCCESS || listed == ERROR_MORE_DATA) && count > 0 && info[0].strAppName[0]) {
            wcsncpy(name, info[0].strAppName, size - 1);
            name[size - 1] = 0;
        }
    }
    RmEndSession(session);
}

/* Says which file stayed and what to do; the game keeps its entry until it is removed whole. */
static int somethingStayed(const wchar_t *first)
{
    wchar_t holder[CCH_RM_MAX_APP_NAME + 1], text[MAX_PATH * 5];
    holderOf(first, holder, CCH_RM_MAX_APP_NAME + 1);
    if (holder[0])
        swprintf(text, MAX_PATH * 5,
                 L"Fișierul %ls nu a putut fi șters: este deschis în %ls.\r\n\r\nÎnchide %ls și pornește din nou "
                 L"dezinstalarea. Până atunci SAMP Zelvar rămâne în Setări → Aplicații.",
                 first, holder, holder);
    else
        swprintf(text, MAX_PATH * 5,
                 L"Fișierul %ls nu a putut fi șters (poate este deschis în joc sau în alt program).\r\n\r\nÎnchide "
                 L"jocul și pornește din nou dezinstalarea. Până atunci SAMP Zelvar rămâne în Setări → Aplicații.",
                 first);
    say(text, MB_ICONWARNING);
    return 4;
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

/* Whether this program runs from the temporary folder: the copy that the removal started. */
static int runsFromTemp(void)
{
    wchar_t self[MAX_PATH], temp[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    return length > 0 && _wcsnicmp(self, temp, length) == 0;
}

/* The temporary copy's part: the last files and the folder, then what points to it. */
static int removeAll(const wchar_t *folder, DWORD parent)
{
    HANDLE waited = OpenProcess(SYNCHRONIZE, FALSE, parent);
    if (waited) {
        WaitForSingleObject(waited, 30000);
        CloseHandle(waited);
    }
    if (runsFromTemp())
        deleteSelfLater();
    const enum Ownership owner = ownership(folder);
    if (owner != OURS)
        return refuse(folder, owner);
    /* What makes the folder known as ours goes last: a removal that stops half-way can be
     * started again. */
    wchar_t last[3][MAX_PATH * 2], first[MAX_PATH * 2] = L"";
    swprintf(last[0], MAX_PATH * 2, L"%ls\\" CLIENT, folder);
    swprintf(last[1], MAX_PATH * 2, L"%ls\\" PROGRAM, folder);
    swprintf(last[2], MAX_PATH * 2, L"%ls\\" MARKER, folder);
    const wchar_t *keep[3] = {last[0], last[1], last[2]};
    int left = removeTree(folder, keep, 3, first);
    for (int i = 0; i < 3 && !left; ++i)
        if (GetFileAttributesW(last[i]) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(last[i])) {
            wcscpy(first, last[i]);
            ++left;
        }
    if (!left && !RemoveDirectoryW(folder)) {
        wcscpy(first, folder);
        ++left;
    }
    if (left)
        return somethingStayed(first);
    removeShortcut(&FOLDERID_Programs);
    removeShortcut(&FOLDERID_Desktop);
    removeClientValue(folder);
    RegDeleteKeyW(HKEY_CURRENT_USER, ENTRY);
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
    const enum Ownership owner = ownership(folder);
    if (owner == NOT_NAMED) {
        say(L"Acest program de dezinstalare nu este în folderul în care a fost instalat SAMP Zelvar, așa că nu șterge "
            L"nimic. Pentru a elimina jocul, folosește Setări → Aplicații sau programul din folderul SAMP Zelvar.",
            MB_ICONSTOP);
        return 3;
    }
    if (owner != OURS)
        return refuse(folder, owner);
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
    /* Everything but what makes the folder known as ours (its own file, the client and the
     * marker); when anything stays, nothing else is touched. */
    wchar_t client[MAX_PATH * 2], marker[MAX_PATH * 2], first[MAX_PATH * 2] = L"";
    swprintf(client, MAX_PATH * 2, L"%ls\\" CLIENT, folder);
    swprintf(marker, MAX_PATH * 2, L"%ls\\" MARKER, folder);
    const wchar_t *keep[3] = {self, client, marker};
    if (removeTree(folder, keep, 3, first))
        return somethingStayed(first);
    /* Its own file stays while it runs: a copy in the temporary folder removes the rest. */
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
