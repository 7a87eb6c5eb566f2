#include "app/caption_style.h"

// The window manager draws the caption on other systems; nothing to style.
void setMacOsStyleTitleBar(QWindow *) {}
