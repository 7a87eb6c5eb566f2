#include "app/caption_style_windows.h"

#include <initializer_list>
#include <memory>

namespace {
constexpr DWORD UseImmersiveDarkMode = 20;
constexpr DWORD UseImmersiveDarkModeBefore20H1 = 19;
constexpr DWORD CaptionColor = 35;

struct LibraryCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
} // namespace

CaptionStyleResult styleCaption(HWND window, DwmSetWindowAttributeFn setAttribute)
{
    CaptionStyleResult result;
    if (!window)
        return result;
    result.windowFound = true;
    std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryCloser> dwmapi;
    if (!setAttribute) {
        dwmapi.reset(LoadLibraryW(L"dwmapi.dll"));
        if (!dwmapi)
            return result;
        setAttribute = reinterpret_cast<DwmSetWindowAttributeFn>(
            reinterpret_cast<void *>(GetProcAddress(dwmapi.get(), "DwmSetWindowAttribute")));
        if (!setAttribute)
            return result;
    }
    result.dwmLoaded = true;

    const auto set = [&](DWORD attribute, const auto &value) {
        ++result.attributeCalls;
        return setAttribute(window, attribute, &value, sizeof value) == S_OK;
    };
    const BOOL darkMode = TRUE;
    for (const DWORD attribute : {UseImmersiveDarkMode, UseImmersiveDarkModeBefore20H1}) {
        if (set(attribute, darkMode)) {
            result.darkModeAttribute = attribute;
            break;
        }
    }
    const COLORREF captionColor = 0x00303030;
    set(CaptionColor, captionColor);
    return result;
}

CaptionStyleResult styleCaptionOfClass(const wchar_t *className)
{
    return styleCaption(FindWindowW(className, nullptr));
}
