#include "app/caption_style.h"
#include "app/caption_style_windows.h"

#include <QWindow>

// The window's own handle stands in for a FindWindowW look-up by class.
void setMacOsStyleTitleBar(QWindow *window)
{
    if (window)
        styleCaption(reinterpret_cast<HWND>(window->winId()));
}
