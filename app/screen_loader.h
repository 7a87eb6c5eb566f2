#pragma once
class QQmlApplicationEngine;
class QQuickWindow;

// Look and module set-up shared by the program and its screen tests, then MyApp loaded.
// Gives the main window, hidden, or nothing when the QML could not be loaded.
QQuickWindow *loadInstallerUi(QQmlApplicationEngine &engine);
