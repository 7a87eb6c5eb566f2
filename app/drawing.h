#pragma once
// How the screen is drawn. Qt Quick's software renderer draws this one small window on every
// PC, with or without a working graphics driver; an environment that names another graphics
// back end (QSG_RHI_BACKEND, QT_QUICK_BACKEND) keeps it. A failure to draw ends the program with
// a plain message instead of Qt's abort.
#include <QString>

#include <functional>

class QQuickWindow;

// Before the first Qt Quick window.
void chooseDrawing();

// Exit code of a program that cannot draw its window.
inline constexpr int DrawingFailedExitCode = 3;

// Watches `window` for a failure to draw: `report` gets Qt's reason once, then the event loop
// ends with DrawingFailedExitCode. The default report is a message box.
using DrawingFailureReport = std::function<void(const QString &reason)>;
void watchDrawing(QQuickWindow *window, DrawingFailureReport report = {});
