// The Windows-only code against a real Windows API (Wine on our machines): the registry
// entry for the SA-MP client, the caption styling and the Windows path rules.
#include "app/caption_style_windows.h"
#include "pipeline/path_rules.h"
#include "pipeline/registry_api.h"
#include "pipeline/samp_registry.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char *what)
{
    (ok ? passed : failed)++;
    std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
}

const wchar_t *wide(const std::u16string &text) { return reinterpret_cast<const wchar_t *>(text.c_str()); }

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
    std::ostringstream diagnostics;
    return updateSampRegistry(hostRegistry(), base, paths::Style::Windows, diagnostics);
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

void captionTests()
{
    const CaptionStyleResult none = styleCaptionOfClass(L"ZelvarNoSuchWindowClass");
    check(!none.windowFound && none.attributesSet == 0, "caption: no window of the class, no DWM call");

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
    const CaptionStyleResult styled = styleCaptionOfClass(L"ZelvarCaptionTest");
    check(styled.windowFound && styled.dwmLoaded && styled.attributesSet == 2, "caption: both DWM attributes set");
    DestroyWindow(window);
}

void pathTests()
{
    const auto parts = paths::split(u"C:\\Users\\Ana", paths::Style::Windows);
    check(parts == std::vector<std::u16string>{u"C:\\", u"Users", u"Ana"}, "paths: C:\\Users\\Ana splits in three");
    check(paths::join(u"D:\\", u"SAMP Zelvar", paths::Style::Windows) == u"D:\\SAMP Zelvar", "paths: join to a drive root");
    check(paths::lastComponent(u"D:\\") == u"D:\\", "paths: last component of a drive root");
}

} // namespace

int main(int argc, char **argv)
{
    const std::string group = argc > 1 ? argv[1] : "all";
    if (group == "registry" || group == "all")
        registryTests();
    if (group == "caption" || group == "all")
        captionTests();
    if (group == "paths" || group == "all")
        pathTests();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 && passed > 0 ? 0 : 1;
}
