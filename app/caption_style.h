#pragma once
class QWindow;

// Dark caption for the main window: DWM's dark mode and a 0x303030 caption on Windows,
// nothing elsewhere. Best called before the window is first shown.
void setMacOsStyleTitleBar(QWindow *window);
