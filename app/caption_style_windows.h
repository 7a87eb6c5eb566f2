#pragma once
// The DWM calls behind the dark caption. Plain Windows API, shared with the Windows tests.
#include <windows.h>

using DwmSetWindowAttributeFn = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);

struct CaptionStyleResult {
    bool windowFound = false;
    bool dwmLoaded = false;      // a DwmSetWindowAttribute to call was at hand
    int attributeCalls = 0;      // DwmSetWindowAttribute calls made
    DWORD darkModeAttribute = 0; // 20 or 19, whichever was taken; 0 when neither was
};

// Looks the window up by class (FindWindowW, no window name) and styles it.
CaptionStyleResult styleCaptionOfClass(const wchar_t *className);
// Dark mode = 1 through attribute 20, or 19 when 20 is refused (Windows 10 1809 to 1909), then
// attribute 35 (caption colour) = 0x00303030, its result ignored. Without setAttribute,
// DwmSetWindowAttribute is taken from dwmapi.dll.
CaptionStyleResult styleCaption(HWND window, DwmSetWindowAttributeFn setAttribute = nullptr);
