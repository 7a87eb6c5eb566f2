/* Looks at other programs from inside Wine, as a Windows program can:
 *   probe.exe window <title> [--press-ok]
 *       waits (up to 60 s) for a visible top-level window with that title, prints its title and the
 *       text of each of its controls, one a line, in UTF-8 (what a screen reader reads); with
 *       --press-ok it then presses the window's OK button. Exit code 1 when no such window came.
 *   probe.exe exit-code <program file name>
 *       waits (up to 10 min) for the running process of that file name to end and prints its exit
 *       code. Exit code 1 when no such process runs.
 *   probe.exe boxes [--press-ok]
 *       prints, at once, the title and the controls' text of every visible dialog box (a message
 *       box) on the desktop, as `window` does; with --press-ok it presses OK in each. Exit code 1
 *       when none shows.
 *   probe.exe shortcut <programs|desktop> <name>
 *       reads the shortcut <name>.lnk in the user's Start menu programs or desktop folder through
 *       IShellLinkW and prints its target (from its item list) and its working folder, a line each. Exit code 1 when
 *       there is none.
 *   probe.exe folder <program file name>
 *       prints the working folder of the running process of that file name, read from its
 *       process parameters. Exit code 1 when no such process runs.
 *   probe.exe known-folder <programs|desktop>
 *       prints the path of the user's Start menu programs or desktop folder.
 *   probe.exe hold <file>
 *       opens the file as a program that uses it does (sharing reading only: no other program may
 *       delete it), prints "held" and keeps it open until its standard input ends. Exit code 1
 *       when it cannot be opened. */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <winternl.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <wchar.h>

static void print(const wchar_t *text)
{
    char bytes[4096];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    if (size > 0)
        fwrite(bytes, 1, (size_t)size - 1, stdout);
    fputc('\n', stdout);
}

static BOOL CALLBACK printControl(HWND control, LPARAM unused)
{
    (void)unused;
    wchar_t text[2048] = L"";
    GetWindowTextW(control, text, 2048);
    if (text[0])
        print(text);
    return TRUE;
}

static int readWindow(const wchar_t *title, int pressOk)
{
    HWND window = NULL;
    for (int tries = 0; tries < 600 && !window; ++tries) {
        window = FindWindowW(NULL, title);
        if (window && !IsWindowVisible(window))
            window = NULL;
        if (!window)
            Sleep(100);
    }
    if (!window)
        return 1;
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    print(text);
    EnumChildWindows(window, printControl, 0);
    fflush(stdout);
    if (pressOk)
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}

struct BoxSearch {
    int pressOk;
    int found;
};

static BOOL CALLBACK printBox(HWND window, LPARAM context)
{
    struct BoxSearch *search = (struct BoxSearch *)context;
    wchar_t kind[32] = L"";
    GetClassNameW(window, kind, 32);
    if (wcscmp(kind, L"#32770") != 0 || !IsWindowVisible(window))
        return TRUE;
    wchar_t text[512] = L"";
    GetWindowTextW(window, text, 512);
    print(text);
    EnumChildWindows(window, printControl, 0);
    fflush(stdout);
    if (search->pressOk)
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    search->found += 1;
    return TRUE;
}

static int readBoxes(int pressOk)
{
    struct BoxSearch search = {pressOk, 0};
    EnumWindows(printBox, (LPARAM)&search);
    return search.found ? 0 : 1;
}

static int readShortcut(const wchar_t *where, const wchar_t *name)
{
    wchar_t *place = NULL;
    const KNOWNFOLDERID *id = wcscmp(where, L"desktop") == 0 ? &FOLDERID_Desktop : &FOLDERID_Programs;
    if (FAILED(SHGetKnownFolderPath(id, 0, NULL, &place)) || !place)
        return 1;
    wchar_t path[MAX_PATH * 2], target[MAX_PATH * 2] = L"", folder[MAX_PATH * 2] = L"";
    swprintf(path, MAX_PATH * 2, L"%ls\\%ls.lnk", place, name);
    CoTaskMemFree(place);
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    IShellLinkW *link = NULL;
    IPersistFile *file = NULL;
    int found = SUCCEEDED(CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, &IID_IShellLinkW, (void **)&link))
                && SUCCEEDED(link->lpVtbl->QueryInterface(link, &IID_IPersistFile, (void **)&file))
                && SUCCEEDED(file->lpVtbl->Load(file, path, STGM_READ))
                && SUCCEEDED(link->lpVtbl->GetWorkingDirectory(link, folder, MAX_PATH * 2));
    /* The target as the shell starts it: from the link's item list. (Wine's GetPath gives the path
     * through the ANSI code page, losing ș and ț; Windows' does not.) */
    LPITEMIDLIST items = NULL;
    found = found && SUCCEEDED(link->lpVtbl->GetIDList(link, &items)) && items && SHGetPathFromIDListW(items, target);
    CoTaskMemFree(items);
    if (file)
        file->lpVtbl->Release(file);
    if (link)
        link->lpVtbl->Release(link);
    if (!found)
        return 1;
    print(target);
    print(folder);
    fflush(stdout);
    return 0;
}

static HANDLE openProcess(const wchar_t *name, DWORD access)
{
    HANDLE process = NULL;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {.dwSize = sizeof entry};
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !process; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, name) == 0)
            process = OpenProcess(access, FALSE, entry.th32ProcessID);
    CloseHandle(snapshot);
    return process;
}

/* 64-bit layouts: PEB.ProcessParameters at 0x20, its CurrentDirectory.DosPath at 0x38. */
static int workingFolder(const wchar_t *name)
{
    HANDLE process = openProcess(name, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    if (!process)
        return 1;
    PROCESS_BASIC_INFORMATION basic;
    ULONG size = 0;
    char *parameters = NULL;
    UNICODE_STRING folder;
    wchar_t text[MAX_PATH + 1] = L"";
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &size) != 0
        || !ReadProcessMemory(process, (char *)basic.PebBaseAddress + 0x20, &parameters, sizeof parameters, NULL)
        || !ReadProcessMemory(process, parameters + 0x38, &folder, sizeof folder, NULL) || folder.Length > MAX_PATH * 2
        || !ReadProcessMemory(process, folder.Buffer, text, folder.Length, NULL))
        return 1;
    print(text);
    fflush(stdout);
    return 0;
}

static int exitCode(const wchar_t *name)
{
    HANDLE process = openProcess(name, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process)
        return 1;
    printf("waiting\n");
    fflush(stdout);
    DWORD code = 0;
    if (WaitForSingleObject(process, 600000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        return 1;
    printf("exit code %lu\n", (unsigned long)code);
    fflush(stdout);
    return 0;
}

static int knownFolder(const wchar_t *where)
{
    wchar_t *place = NULL;
    const KNOWNFOLDERID *id = wcscmp(where, L"desktop") == 0 ? &FOLDERID_Desktop : &FOLDERID_Programs;
    if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, NULL, &place)) || !place)
        return 1;
    print(place);
    CoTaskMemFree(place);
    fflush(stdout);
    return 0;
}

static int hold(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    printf("held\n");
    fflush(stdout);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, NULL) && got > 0) {
    }
    CloseHandle(file);
    return 0;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc >= 3 && wcscmp(argv[1], L"known-folder") == 0)
        return knownFolder(argv[2]);
    if (argc >= 3 && wcscmp(argv[1], L"hold") == 0)
        return hold(argv[2]);
    if (argc >= 3 && wcscmp(argv[1], L"window") == 0)
        return readWindow(argv[2], argc > 3 && wcscmp(argv[3], L"--press-ok") == 0);
    if (argc >= 3 && wcscmp(argv[1], L"exit-code") == 0)
        return exitCode(argv[2]);
    if (argc >= 4 && wcscmp(argv[1], L"shortcut") == 0)
        return readShortcut(argv[2], argv[3]);
    if (argc >= 2 && wcscmp(argv[1], L"boxes") == 0)
        return readBoxes(argc > 2 && wcscmp(argv[2], L"--press-ok") == 0);
    if (argc >= 3 && wcscmp(argv[1], L"folder") == 0)
        return workingFolder(argv[2]);
    return 2;
}
