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
 * Paths have no length limit: they are built on the heap and handed to Windows in the "\\?\" form
 * past MAX_PATH (the manifest also declares the program long-path aware); one that cannot be built
 * is a failure that names it. Files of ours lose their read-only, hidden and system attributes
 * before they are deleted (an archive can store them read-only, and Explorer's "Read-only" box sets
 * the flag on every file). Names are compared as Windows compares them (CompareStringOrdinal).
 * Exit codes: 0 removed (or the last step started), 1 declined, 3 refused, 4 something stayed. */
#include <windows.h>
#include <knownfolders.h>
#include <restartmanager.h>
#include <shlobj.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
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

/* A text of any length on the heap (free it); NULL only when memory ran out. */
static wchar_t *format(const wchar_t *pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    const int length = _vscwprintf(pattern, args);
    va_end(args);
    if (length < 0)
        return NULL;
    wchar_t *text = malloc(((size_t)length + 1) * sizeof(wchar_t));
    if (!text)
        return NULL;
    va_start(args, pattern);
    _vsnwprintf(text, (size_t)length + 1, pattern, args);
    va_end(args);
    text[length] = 0;
    return text;
}

/* Ends the program when memory runs out: nothing is removed on a path that could not be built. */
static wchar_t *must(wchar_t *text)
{
    if (!text) {
        say(L"Dezinstalarea s-a oprit: memoria calculatorului nu a ajuns pentru o cale de fișier. Nu am șters "
            L"nimic mai departe.",
            MB_ICONSTOP);
        ExitProcess(4);
    }
    return text;
}

/* `folder` "\" `name` (free it). */
static wchar_t *joined(const wchar_t *folder, const wchar_t *name)
{
    return must(format(L"%ls\\%ls", folder, name));
}

/* Whether two names or paths are the same for Windows (its own case folding, not ASCII's only). */
static int sameName(const wchar_t *a, int aLength, const wchar_t *b, int bLength)
{
    return CompareStringOrdinal(a, aLength, b, bLength, TRUE) == CSTR_EQUAL;
}

/* A path as Windows' file functions take it at any length: past MAX_PATH in the "\\?\" form
 * ("\\?\UNC\" for a share); shorter ones as they are (free it). */
static wchar_t *forWindows(const wchar_t *path)
{
    if (wcslen(path) < MAX_PATH - 12 || wcsncmp(path, L"\\\\?\\", 4) == 0)
        return must(format(L"%ls", path));
    if (wcsncmp(path, L"\\\\", 2) == 0)
        return must(format(L"\\\\?\\UNC\\%ls", path + 2));
    return must(format(L"\\\\?\\%ls", path));
}

/* A path without its "\\?\" form, as the entry and the messages hold it (in place). */
static void plain(wchar_t *path)
{
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        memmove(path + 2, path + 8, (wcslen(path + 8) + 1) * sizeof(wchar_t));
    } else if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
    }
}

static DWORD attributesOf(const wchar_t *path)
{
    wchar_t *windows = forWindows(path);
    const DWORD attributes = GetFileAttributesW(windows);
    free(windows);
    return attributes;
}

/* Deletes a file of ours, read-only, hidden or system as it may be; 0 when it stays. */
static int deleteOurs(const wchar_t *path)
{
    wchar_t *windows = forWindows(path);
    const DWORD attributes = GetFileAttributesW(windows);
    const DWORD flags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & flags))
        SetFileAttributesW(windows, (attributes & ~flags) ? (attributes & ~flags) : FILE_ATTRIBUTE_NORMAL);
    const int deleted = DeleteFileW(windows) != 0;
    free(windows);
    return deleted;
}

/* Removes an empty folder of ours (or a link or junction itself), whatever its attributes; 0 when
 * it stays. */
static int removeFolder(const wchar_t *path)
{
    wchar_t *windows = forWindows(path);
    const DWORD attributes = GetFileAttributesW(windows);
    const DWORD flags = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & flags))
        SetFileAttributesW(windows, attributes & ~flags);
    const int removed = RemoveDirectoryW(windows) != 0;
    free(windows);
    return removed;
}

/* A string value of the Apps & features entry, of any length (free it); empty when it is not there. */
static wchar_t *entryValue(const wchar_t *name)
{
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, ENTRY, name, RRF_RT_REG_SZ, NULL, NULL, &bytes) == ERROR_SUCCESS && bytes > 0) {
        wchar_t *value = must(malloc(bytes + sizeof(wchar_t)));
        if (RegGetValueW(HKEY_CURRENT_USER, ENTRY, name, RRF_RT_REG_SZ, NULL, value, &bytes) == ERROR_SUCCESS)
            return value;
        free(value);
    }
    return must(format(L""));
}

/* This program's own path, of any length, without the "\\?\" form (free it). */
static wchar_t *ownPath(void)
{
    for (DWORD size = MAX_PATH; size <= 65536; size *= 2) {
        wchar_t *path = must(malloc(size * sizeof(wchar_t)));
        const DWORD got = GetModuleFileNameW(NULL, path, size);
        if (got > 0 && got < size) {
            plain(path);
            return path;
        }
        free(path);
        if (got == 0)
            break;
    }
    return must(NULL);
}

static int isPlainFile(const wchar_t *folder, const wchar_t *name)
{
    wchar_t *path = joined(folder, name);
    const DWORD attributes = attributesOf(path);
    free(path);
    return attributes != INVALID_FILE_ATTRIBUTES
           && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

/* The id in the folder's marker, "id=..." on a line of its own, the whole rest of that line: 1 with
 * the id (empty when the marker has none), 0 when there is no marker, -1 when something else has
 * its name or the id is not one (other characters after it, too long). */
static int markerId(const wchar_t *folder, wchar_t *out, size_t size)
{
    out[0] = 0;
    wchar_t *path = joined(folder, MARKER);
    if (attributesOf(path) == INVALID_FILE_ATTRIBUTES) {
        free(path);
        return 0;
    }
    if (!isPlainFile(folder, MARKER)) {
        free(path);
        return -1;
    }
    wchar_t *windows = forWindows(path);
    free(path);
    HANDLE file = CreateFileW(windows, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    free(windows);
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
        const char *c = line + 3;
        for (; length + 1 < size && ((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F')
                                     || *c == '-');
             ++c)
            out[length++] = (wchar_t)*c;
        out[length] = 0;
        if (*c != 0 && *c != '\r' && *c != '\n') {
            out[0] = 0;
            return -1; /* "id=<id>zz": no id of ours */
        }
        break;
    }
    return 1;
}

enum Ownership { OURS, NOT_NAMED, NOT_MARKED };

/* The folder is "SAMP Zelvar", the one the entry names, and marked with the entry's id; an install
 * from before the marker (no id in the entry, no marker) holds the removal program and the client. */
static enum Ownership ownership(const wchar_t *folder)
{
    wchar_t *named = entryValue(L"InstallLocation"), *id = entryValue(L"InstallId"), mark[ID_SIZE];
    plain(named);
    const wchar_t *last = wcsrchr(folder, L'\\');
    const int isNamed = named[0] && last && sameName(last + 1, -1, FOLDER_NAME, -1) && sameName(named, -1, folder, -1);
    free(named);
    if (!isNamed) {
        free(id);
        return NOT_NAMED;
    }
    const int marker = markerId(folder, mark, ID_SIZE);
    enum Ownership owner;
    if (id[0])
        owner = marker == 1 && sameName(id, -1, mark, -1) ? OURS : NOT_MARKED;
    else
        owner = marker == 0 && isPlainFile(folder, PROGRAM) && isPlainFile(folder, CLIENT) ? OURS : NOT_MARKED;
    free(id);
    return owner;
}

static int refuse(const wchar_t *folder, enum Ownership why)
{
    wchar_t *text;
    if (why == NOT_MARKED)
        text = must(format(L"Folderul %ls nu poartă semnul instalării SAMP Zelvar din Setări → Aplicații, așa că nu "
                           L"am șters nimic din el.",
                           folder));
    else
        text = must(format(L"SAMP Zelvar nu este instalat în %ls: nu am șters nimic.", folder));
    say(text, MB_ICONSTOP);
    free(text);
    return 3;
}

/* Removes what the folder holds and, unless something is kept, the folder; a link or junction
 * inside goes itself, what it points to stays. Entries named in `keep` (full paths) stay. Returns the
 * count of entries that could not be removed; the first of them goes into `*first` (free it). */
static int removeTree(const wchar_t *folder, const wchar_t *const *keep, int kept, wchar_t **first)
{
    int left = 0;
    wchar_t *pattern = joined(folder, L"*");
    wchar_t *windowsPattern = forWindows(pattern);
    free(pattern);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(windowsPattern, &found);
    free(windowsPattern);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0)
                continue;
            wchar_t *path = joined(folder, found.cFileName);
            int keepIt = 0;
            for (int i = 0; i < kept; ++i)
                keepIt |= keep[i] && sameName(path, -1, keep[i], -1);
            if (keepIt) {
                free(path);
                continue;
            }
            const DWORD attributes = found.dwFileAttributes;
            int failed = 0;
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                    const int inside = removeTree(path, NULL, 0, first);
                    left += inside;
                    failed = !inside && !removeFolder(path);
                } else
                    failed = !removeFolder(path);
            } else
                failed = !deleteOurs(path);
            if (failed) {
                if (!*first)
                    *first = must(format(L"%ls", path));
                ++left;
            }
            free(path);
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
    wchar_t holder[CCH_RM_MAX_APP_NAME + 1], *text;
    holderOf(first, holder, CCH_RM_MAX_APP_NAME + 1);
    if (holder[0])
        text = must(format(L"Fișierul %ls nu a putut fi șters: este deschis în %ls.\r\n\r\nÎnchide %ls și pornește "
                           L"din nou dezinstalarea. Până atunci SAMP Zelvar rămâne în Setări → Aplicații.",
                           first, holder, holder));
    else
        text = must(format(L"Fișierul %ls nu a putut fi șters (poate este deschis în joc sau în alt program).\r\n\r\n"
                           L"Închide jocul și pornește din nou dezinstalarea. Până atunci SAMP Zelvar rămâne în "
                           L"Setări → Aplicații.",
                           first));
    say(text, MB_ICONWARNING);
    free(text);
    return 4;
}

static void removeShortcut(const KNOWNFOLDERID *where)
{
    wchar_t *place = NULL;
    if (SUCCEEDED(SHGetKnownFolderPath(where, 0, NULL, &place)) && place) {
        wchar_t *link = joined(place, FOLDER_NAME L".lnk");
        deleteOurs(link);
        free(link);
    }
    CoTaskMemFree(place);
}

/* gta_sa_exe goes only while it names a file in this folder. */
static void removeClientValue(const wchar_t *folder)
{
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\SAMP", L"gta_sa_exe", RRF_RT_REG_SZ, NULL, NULL, &bytes) != ERROR_SUCCESS)
        return;
    wchar_t *value = must(malloc(bytes + sizeof(wchar_t)));
    const size_t length = wcslen(folder);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\SAMP", L"gta_sa_exe", RRF_RT_REG_SZ, NULL, value, &bytes) == ERROR_SUCCESS
        && wcslen(value) > length && sameName(value, (int)length, folder, (int)length) && value[length] == L'\\') {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\SAMP", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"gta_sa_exe");
            RegCloseKey(key);
        }
    }
    free(value);
}

/* Has this temporary copy deleted once it has ended. */
static void deleteSelfLater(void)
{
    wchar_t system[MAX_PATH];
    wchar_t *self = ownPath();
    GetSystemDirectoryW(system, MAX_PATH);
    wchar_t *command = must(format(L"\"%ls\\cmd.exe\" /c ping -n 3 127.0.0.1 >nul & del /f /q \"%ls\"", system, self));
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, system, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    free(command);
    free(self);
}

/* Whether this program runs from the temporary folder: the copy that the removal started. */
static int runsFromTemp(void)
{
    wchar_t temp[MAX_PATH + 1];
    wchar_t *self = ownPath();
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    const int fromTemp = length > 0 && length <= MAX_PATH && wcslen(self) > length && sameName(self, (int)length, temp, (int)length);
    free(self);
    return fromTemp;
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
    wchar_t *last[3] = {joined(folder, CLIENT), joined(folder, PROGRAM), joined(folder, MARKER)}, *first = NULL;
    const wchar_t *keep[3] = {last[0], last[1], last[2]};
    int left = removeTree(folder, keep, 3, &first);
    for (int i = 0; i < 3 && !left; ++i)
        if (attributesOf(last[i]) != INVALID_FILE_ATTRIBUTES && !deleteOurs(last[i])) {
            first = must(format(L"%ls", last[i]));
            ++left;
        }
    if (!left && !removeFolder(folder)) {
        first = must(format(L"%ls", folder));
        ++left;
    }
    for (int i = 0; i < 3; ++i)
        free(last[i]);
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

    wchar_t *self = ownPath(), *folder = must(format(L"%ls", self));
    wchar_t *last = wcsrchr(folder, L'\\');
    if (last)
        *last = 0;
    const enum Ownership owner = ownership(folder);
    if (owner == NOT_NAMED) {
        /* Installed again elsewhere: Apps & features now removes that install, not this one. */
        wchar_t *named = entryValue(L"InstallLocation");
        plain(named);
        wchar_t *text = named[0] ? must(format(L"Acest program de dezinstalare este din %ls, dar SAMP Zelvar din Setări "
                                               L"→ Aplicații este instalarea din %ls: Setări → Aplicații o elimină pe "
                                               L"aceea. Nu am șters nimic de aici.",
                                               folder, named))
                                 : must(format(L"Acest program de dezinstalare nu este în folderul în care a fost instalat "
                                               L"SAMP Zelvar, așa că nu șterge nimic. Pentru a elimina jocul, folosește "
                                               L"Setări → Aplicații sau programul din folderul SAMP Zelvar."));
        say(text, MB_ICONSTOP);
        return 3;
    }
    if (owner != OURS)
        return refuse(folder, owner);
    if (!silent) {
        wchar_t *question = must(format(L"Ștergi SAMP Zelvar de pe acest calculator?\r\n\r\nSe șterge folderul %ls cu tot "
                                        L"ce este în el, inclusiv fișierele adăugate de tine (capturi, setări, moduri), "
                                        L"plus comenzile rapide de pe desktop și din meniul Start.",
                                        folder));
        const int answer = MessageBoxW(NULL, question, TITLE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
        free(question);
        if (answer != IDYES)
            return 1;
    }
    /* Everything but what makes the folder known as ours (its own file, the client and the
     * marker); when anything stays, nothing else is touched. */
    wchar_t *client = joined(folder, CLIENT), *marker = joined(folder, MARKER), *first = NULL;
    const wchar_t *keep[3] = {self, client, marker};
    if (removeTree(folder, keep, 3, &first))
        return somethingStayed(first);
    /* Its own file stays while it runs: a copy in the temporary folder removes the rest. */
    wchar_t temp[MAX_PATH + 1];
    const DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp);
    wchar_t *copy = must(format(L"%lszelvar-uninstall-%lu.exe", temp, (unsigned long)GetCurrentProcessId()));
    wchar_t *windowsSelf = forWindows(self);
    if (tempLength == 0 || tempLength > MAX_PATH || !CopyFileW(windowsSelf, copy, FALSE)) {
        say(L"Dezinstalarea nu a putut porni: folderul temporar nu poate fi folosit.", MB_ICONSTOP);
        return 4;
    }
    /* A copy keeps the read-only flag of the program it was made from. */
    SetFileAttributesW(copy, FILE_ATTRIBUTE_NORMAL);
    wchar_t *command = must(format(L"\"%ls\" /remove \"%ls\" %lu%ls", copy, folder, (unsigned long)GetCurrentProcessId(),
                                   silent ? L" /S" : L""));
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(copy, command, NULL, NULL, FALSE, 0, NULL, temp, &startup, &process)) {
        deleteOurs(copy);
        say(L"Dezinstalarea nu a putut porni.", MB_ICONSTOP);
        return 4;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
