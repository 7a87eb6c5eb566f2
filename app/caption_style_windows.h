#pragma once
// The DWM calls behind the dark caption. Plain Windows API, shared with the Windows tests.
#include <windows.h>

struct CaptionStyleResult {
    bool windowFound = false;
    bool dwmLoaded = false;
    int attributesSet = 0; // DwmSetWindowAttribute calls made
};

// Looks the window up by class (FindWindowW, no window name) and styles it.
CaptionStyleResult styleCaptionOfClass(const wchar_t *className);
// Attribute 20 (dark mode) = 1 and 35 (caption colour) = 0x00303030, results ignored.
CaptionStyleResult styleCaption(HWND window);
