// The Windows-only code against a real Windows API (Wine on our machines): the registry
// entry for the SA-MP client, the caption styling, the Windows path rules, ending the process,
// the program's resources (icon, version information, manifest) and the desktop's view of a run
// (taskbar progress, the PC kept awake, a flashing taskbar button).
#include "app/caption_style_windows.h"
#include "installer/desktop_windows.h"
#include "pipeline/disk/path_rules.h"
#include "pipeline/system/process_exit.h"
#include "pipeline/system/registry_api.h"
#include "pipeline/system/samp_registry.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string &what)
{
    (ok ? passed : failed)++;
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
}


struct Value {
    DWORD type = 0;
    DWORD size = 0;
    std::u16string data;
    bool found = false;
};

Value readValue(const wchar_t *name)
{
    Value value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\SAMP", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    char16_t buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegQueryValueExW(key, name, nullptr, &value.type, reinterpret_cast<BYTE *>(buffer), &size) == ERROR_SUCCESS) {
        value.found = true;
        value.size = size;
        value.data.assign(buffer, size / 2 > 0 ? size / 2 - 1 : 0);
    }
    RegCloseKey(key);
    return value;
}

bool update(const std::u16string &base)
{
    return updateSampRegistry(hostRegistry(), base, paths::Style::Windows).written;
}

void registryTests()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\SAMP");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\SAMP");

    // Key missing: created, value written.
    check(update(u"D:\\Games"), "missing key: result true");
    Value v = readValue(L"gta_sa_exe");
    check(v.found && v.type == REG_SZ && v.data == u"D:\\Games\\SAMP Zelvar\\gta_sa.exe", "missing key: REG_SZ value written");

    // Key present with another value: overwritten, the other value untouched.
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\SAMP", 0, KEY_ALL_ACCESS, &key);
    const std::u16string other = u"keep me";
    RegSetValueExW(key, L"other", 0, REG_SZ, reinterpret_cast<const BYTE *>(other.c_str()), DWORD((other.size() + 1) * 2));
    RegCloseKey(key);
    check(update(u"E:\\Jocuri"), "present key: result true");
    v = readValue(L"gta_sa_exe");
    check(v.data == u"E:\\Jocuri\\SAMP Zelvar\\gta_sa.exe", "present key: value overwritten");
    check(readValue(L"other").data == other, "present key: other values untouched");

    // Non-ASCII letters, stored exactly in UTF-16 with the exact byte size.
    const std::u16string romanian = u"C:\\Jocuri ăîșț";
    check(update(romanian), "diacritics: result true");
    v = readValue(L"gta_sa_exe");
    const std::u16string expected = romanian + u"\\SAMP Zelvar\\gta_sa.exe";
    check(v.type == REG_SZ && v.data == expected && v.size == (expected.size() + 1) * 2, "diacritics: exact data and size");

    // A drive root gives no doubled backslash.
    check(update(u"D:\\"), "drive root: result true");
    check(readValue(L"gta_sa_exe").data == u"D:\\SAMP Zelvar\\gta_sa.exe", "drive root: D:\\SAMP Zelvar\\gta_sa.exe");

    // 30 code units are written as 62 bytes.
    check(update(u"C:\\abcd"), "30 units: result true");
    v = readValue(L"gta_sa_exe");
    check(v.data.size() == 30 && v.size == 62, "30 units: 62 bytes");
}

// What DwmSetWindowAttribute was asked, recorded by a stand-in that refuses chosen attributes.
struct DwmCall {
    HWND window;
    DWORD attribute;
    std::uint32_t value;
    DWORD size;
};
std::vector<DwmCall> dwmCalls;
std::vector<DWORD> refusedAttributes;

HRESULT WINAPI recordingSetAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, value, std::min<DWORD>(size, sizeof bits));
    dwmCalls.push_back({window, attribute, bits, size});
    return std::ranges::count(refusedAttributes, attribute) ? E_INVALIDARG : S_OK;
}

void captionTests()
{
    const CaptionStyleResult none = styleCaptionOfClass(L"ZelvarNoSuchWindowClass");
    check(!none.windowFound && none.attributeCalls == 0, "caption: no window of the class, no DWM call");

    struct Case {
        std::vector<DWORD> refused;
        std::vector<DWORD> expectedCalls;
        DWORD darkModeAttribute;
        const char *what;
    };
    const Case cases[] = {
        {{}, {20, 35}, 20, "caption: 20 taken, 19 never tried"},
        {{20}, {20, 19, 35}, 19, "caption: 20 refused, 19 tried next"},
        {{20, 19}, {20, 19, 35}, 0, "caption: 20 and 19 refused, the caption colour still set"},
    };
    const HWND handle = reinterpret_cast<HWND>(0x1234);
    for (const Case &c : cases) {
        dwmCalls.clear();
        refusedAttributes = c.refused;
        const CaptionStyleResult result = styleCaption(handle, recordingSetAttribute);
        std::vector<DWORD> attributes;
        bool valuesRight = true;
        for (const DwmCall &call : dwmCalls) {
            attributes.push_back(call.attribute);
            valuesRight = valuesRight && call.window == handle && call.size == 4
                && call.value == (call.attribute == 35 ? 0x00303030u : 1u);
        }
        check(attributes == c.expectedCalls && valuesRight && result.attributeCalls == int(c.expectedCalls.size())
                  && result.darkModeAttribute == c.darkModeAttribute,
              c.what);
    }

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ZelvarCaptionTest";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"ZelvarCaptionTest", L"test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, windowClass.hInstance, nullptr);
    if (!window) {
        std::printf("SKIP: caption with a window: no window could be made here\n");
        return;
    }
    // dwmapi.dll's own DwmSetWindowAttribute, on a window not yet shown, as the installer does it.
    const CaptionStyleResult styled = styleCaptionOfClass(L"ZelvarCaptionTest");
    check(styled.windowFound && styled.dwmLoaded && styled.darkModeAttribute == 20 && styled.attributeCalls == 2,
          "caption: real window, dark mode through 20 and the caption colour set");
    DestroyWindow(window);
}

void pathTests()
{
    const auto parts = paths::split(u"C:\\Users\\Ana", paths::Style::Windows);
    check(parts == std::vector<std::u16string>{u"C:\\", u"Users", u"Ana"}, "paths: C:\\Users\\Ana splits in three");
    check(paths::join(u"D:\\", u"SAMP Zelvar", paths::Style::Windows) == u"D:\\SAMP Zelvar", "paths: join to a drive root");
    check(paths::lastComponent(u"D:\\") == u"D:\\", "paths: last component of a drive root");
}

std::string exePath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

bool fileExists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The child of the ending tests: loads the DLL that marks its own detach, leaves text in a stdio
// buffer, keeps a second thread waiting as Qt's threads do, then ends through endProcessNow
// ("now") or _Exit ("exit").
int endingChild(const std::string &how, int code, const std::string &directory)
{
    const std::string exe = exePath();
    HMODULE dll = LoadLibraryA((exe.substr(0, exe.find_last_of('\\') + 1) + "detach_marker.dll").c_str());
    const auto setMarker = dll ? reinterpret_cast<void (*)(const char *)>(
                                     reinterpret_cast<void *>(GetProcAddress(dll, "setDetachMarker")))
                               : nullptr;
    std::FILE *stdioFile = std::fopen((directory + "\\stdio.txt").c_str(), "w");
    if (!setMarker || !stdioFile)
        return 90;
    setMarker((directory + "\\detached").c_str());
    std::fputs("buffered", stdioFile); // only a flush writes it out
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CreateThread(
        nullptr, 0, [](void *event) -> DWORD { return WaitForSingleObject(event, INFINITE); }, never, 0, nullptr);
    if (how == "now")
        endProcessNow(code);
    std::_Exit(code);
}

void endingTests()
{
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    const std::string directory = std::string(temp) + "zelvar-ending"; // a final \\ would escape the closing quote
    CreateDirectoryA(directory.c_str(), nullptr);
    const std::string marker = directory + "\\detached";
    const std::string stdioFile = directory + "\\stdio.txt";

    struct Case {
        const char *how;
        int code;
        bool detachRuns;
        const char *what;
    };
    const Case cases[] = {
        {"now", 0, false, "ending: endProcessNow(0)"},
        {"now", 7, false, "ending: endProcessNow(7)"},
        // The control: the ordinary way out runs the DLL's detach code, and the test sees it.
        {"exit", 0, true, "ending: _Exit(0)"},
    };
    for (const Case &c : cases) {
        DeleteFileA(marker.c_str());
        DeleteFileA(stdioFile.c_str());
        std::string commandLine =
            "\"" + exePath() + "\" ending-child " + c.how + " " + std::to_string(c.code) + " \"" + directory + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            check(false, std::string(c.what) + ": child started");
            continue;
        }
        const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
        if (!ended)
            TerminateProcess(process.hProcess, 1);
        DWORD exitCode = 0;
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        check(ended && exitCode == DWORD(c.code), std::string(c.what) + ": ended, with its exit code");
        check(fileExists(marker) == c.detachRuns,
              std::string(c.what) + (c.detachRuns ? ": the DLL's detach code ran" : ": no DLL detach code ran"));
        if (std::string(c.how) == "now")
            check(fileText(stdioFile) == "buffered", std::string(c.what) + ": stdio flushed first");
    }
}

std::string_view resourceBytes(WORD id, LPCSTR type)
{
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(id), type);
    if (!found)
        return {};
    return {static_cast<const char *>(LockResource(LoadResource(self, found))), SizeofResource(self, found)};
}

void resourceTests()
{
    // Icon group 1, the one Explorer shows: four sizes, each image readable at its size.
    const std::string_view group = resourceBytes(1, RT_GROUP_ICON);
    std::vector<int> sides;
    std::vector<int> decodedSides;
    const auto *directory = reinterpret_cast<const BYTE *>(group.data());
    const int count = group.size() >= 6 ? directory[4] | directory[5] << 8 : 0;
    for (int i = 0; i < count && 6 + 14 * (i + 1) <= int(group.size()); ++i) {
        const BYTE *entry = directory + 6 + 14 * i;
        const int side = entry[0] == 0 ? 256 : entry[0];
        sides.push_back(side);
        const std::string_view image = resourceBytes(WORD(entry[12] | entry[13] << 8), RT_ICON);
        HICON icon = CreateIconFromResourceEx(reinterpret_cast<BYTE *>(const_cast<char *>(image.data())),
                                              DWORD(image.size()), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
        ICONINFO info{};
        BITMAP bitmap{};
        if (icon && GetIconInfo(icon, &info) && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap))
            decodedSides.push_back(bitmap.bmWidth == bitmap.bmHeight ? bitmap.bmWidth : -1);
        if (icon) {
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
            DestroyIcon(icon);
        }
    }
    check(sides == std::vector<int>{16, 32, 48, 256}, "resources: icon group 1 holds 16, 32, 48 and 256 pixels");
    check(decodedSides == sides, "resources: every icon image decodes at its size");

    // Version information, read back the way Explorer's Details tab does.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    std::vector<BYTE> version(GetFileVersionInfoSizeW(path, &ignored));
    const bool versionRead = !version.empty() && GetFileVersionInfoW(path, 0, DWORD(version.size()), version.data());
    check(versionRead, "resources: version information present");
    if (versionRead) {
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        const bool fixedRead = VerQueryValueW(version.data(), L"\\", reinterpret_cast<void **>(&fixed), &length);
        check(fixedRead && fixed->dwSignature == VS_FFI_SIGNATURE && fixed->dwFileVersionMS == 0x00010000
                  && fixed->dwFileVersionLS == 0 && fixed->dwProductVersionMS == 0x00010000
                  && fixed->dwProductVersionLS == 0 && fixed->dwFileType == VFT_APP,
              "resources: fixed version 1.0.0.0, an application");
        WORD *translation = nullptr;
        const bool translationRead = VerQueryValueW(version.data(), L"\\VarFileInfo\\Translation",
                                                    reinterpret_cast<void **>(&translation), &length)
            && length >= 4;
        check(translationRead, "resources: a translation is named");
        wchar_t block[64] = L"\\StringFileInfo\\????????\\";
        if (translationRead)
            swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
        const std::pair<const wchar_t *, std::wstring> strings[] = {
            {L"FileDescription", L"Zelvar Installer"}, {L"ProductName", L"Zelvar Installer"},
            {L"CompanyName", L"Travenor"},             {L"FileVersion", L"1.0.0.0"},
            {L"ProductVersion", L"1.0.0.0"},           {L"OriginalFilename", L"zelvar-installer.exe"},
        };
        for (const auto &[name, expected] : strings) {
            wchar_t *value = nullptr;
            const bool found = VerQueryValueW(version.data(), (std::wstring(block) + name).c_str(),
                                              reinterpret_cast<void **>(&value), &length);
            char label[64];
            std::snprintf(label, sizeof label, "resources: %ls", name);
            check(found && value && std::wstring(value) == expected, label);
        }
    }

    // The manifest: what the loader made of it at start, and its text.
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION runLevel{};
    // No context handle: the process's default one, made from the executable's manifest.
    const bool runLevelRead = QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext, &runLevel,
                                           sizeof runLevel, nullptr);
    check(runLevelRead && runLevel.RunLevel == ACTCTX_RUN_LEVEL_AS_INVOKER && !runLevel.UiAccess,
          "resources: manifest asks for the caller's rights");
    const std::string_view manifest = resourceBytes(1, RT_MANIFEST);
    const auto has = [&](std::string_view text) { return manifest.find(text) != std::string_view::npos; };
    check(has("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), "resources: manifest names Windows 10 and 11");
    check(!manifest.empty() && !has("dpiAware"), "resources: manifest leaves DPI awareness to Qt");
    wchar_t setting[16] = {};
    SIZE_T written = 0;
    const bool longPaths = QueryActCtxSettingsW(0, nullptr, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                                L"longPathAware", setting, 16, &written);
    check(longPaths && std::wstring(setting) == L"true", "resources: long paths on in the process's activation context");
}

HWND makeWindow(const wchar_t *title)
{
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ZelvarDesktopTest";
        return RegisterClassW(&windowClass) != 0;
    }();
    if (!registered)
        return nullptr;
    HWND window = CreateWindowExW(0, L"ZelvarDesktopTest", title, WS_OVERLAPPEDWINDOW, 0, 0, 600, 490, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window, SW_SHOW);
    return window;
}

void desktopTests()
{
    HWND window = makeWindow(L"Modpack Zelvar Installer by Travenor");
    check(window != nullptr, "desktop: a real window");
    {
        desktop::TaskbarButton button(window);
        using State = desktop::TaskbarState;
        for (const auto &[state, permille, name] :
             {std::tuple{State::Indeterminate, 0u, "indeterminate"}, std::tuple{State::Normal, 420u, "normal at 42 %"},
              std::tuple{State::Error, 0u, "error"}, std::tuple{State::None, 0u, "cleared"}}) {
            const HRESULT result = button.show(state, permille);
            char text[16];
            std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
            check(SUCCEEDED(result), std::string("desktop: taskbar progress ") + name + " (" + text + ")");
        }
    }
    // Set and released: the system's state says which.
    check(desktop::keepSystemAwake(true), "desktop: keeping the PC awake is taken");
    const EXECUTION_STATE during = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    check((during & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED)) == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
          "desktop: the system is kept awake during a run");
    check(desktop::keepSystemAwake(false), "desktop: the release is taken");
    const EXECUTION_STATE after = SetThreadExecutionState(ES_CONTINUOUS);
    check((after & ES_SYSTEM_REQUIRED) == 0, "desktop: the PC may sleep again after the run");

    // Attention only for a window that is not the active one.
    SetForegroundWindow(window);
    check(GetForegroundWindow() == window && !desktop::flashUntilActive(window), "desktop: the active window is not flashed");
    HWND other = makeWindow(L"another program");
    SetForegroundWindow(other);
    SetLastError(0);
    check(GetForegroundWindow() != window && desktop::flashUntilActive(window) && GetLastError() == 0,
          "desktop: a window in the background is flashed, without an error");
    DestroyWindow(other);
    DestroyWindow(window);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::string(argv[1]) == "ending-child")
        return endingChild(argv[2], std::atoi(argv[3]), argv[4]);
    const std::string group = argc > 1 ? argv[1] : "all";
    if (group == "registry" || group == "all")
        registryTests();
    if (group == "caption" || group == "all")
        captionTests();
    if (group == "paths" || group == "all")
        pathTests();
    if (group == "ending" || group == "all")
        endingTests();
    if (group == "resources" || group == "all")
        resourceTests();
    if (group == "desktop" || group == "all")
        desktopTests();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
