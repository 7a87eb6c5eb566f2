#include "app/caption_style.h"
#include "app/caption_style_windows.h"

#include <QWindow>

// The window's own handle stands in for a FindWindowW look-up by class.
void setMacOsStyleTitleBar(QWindow *window)
{
    // Without a native window (its creation failed) there is nothing to style, and winId()
    // would dereference the missing platform window.
    if (window && window->handle())
        styleCaption(reinterpret_cast<HWND>(window->winId()));
}
