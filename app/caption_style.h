#pragma once
class QWindow;

// Dark caption for the main window: DWM's dark mode and a 0x303030 caption on Windows,
// nothing elsewhere.
void setMacOsStyleTitleBar(QWindow *window);
