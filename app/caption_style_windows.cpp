#include "app/caption_style_windows.h"

#include <cstdint>
#include <memory>

namespace {
using DwmSetWindowAttributeFn = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);
constexpr DWORD UseImmersiveDarkMode = 20;
constexpr DWORD CaptionColor = 35;

struct LibraryCloser {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
} // namespace

CaptionStyleResult styleCaption(HWND window)
{
    CaptionStyleResult result;
    if (!window)
        return result;
    result.windowFound = true;
    // Zero-filled values handed over by address, released on every path.
    auto darkMode = std::make_unique<std::int32_t>(1);
    auto captionColor = std::make_unique<std::uint32_t>(0x00303030u);
    std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryCloser> dwmapi(LoadLibraryW(L"dwmapi.dll"));
    if (!dwmapi)
        return result;
    auto setAttribute = reinterpret_cast<DwmSetWindowAttributeFn>(
        reinterpret_cast<void *>(GetProcAddress(dwmapi.get(), "DwmSetWindowAttribute")));
    if (!setAttribute)
        return result;
    result.dwmLoaded = true;
    setAttribute(window, UseImmersiveDarkMode, darkMode.get(), sizeof(std::int32_t));
    ++result.attributesSet;
    setAttribute(window, CaptionColor, captionColor.get(), sizeof(std::uint32_t));
    ++result.attributesSet;
    return result;
}

CaptionStyleResult styleCaptionOfClass(const wchar_t *className)
{
    return styleCaption(FindWindowW(className, nullptr));
}
