// Zelvar Installer: sets up the game, its multiplayer client and the mod pack in one pass.
#include "app/platform_services.h"
#include "app/screen_loader.h"
#include "app/window_setup.h"
#include "installer/installer_services.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

int main(int argc, char *argv[])
{
    registerPlatformServices(installerPlatformServices(), std::cout);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelvar-installer"));

    // The only run-time input: another share page, for the local demo and for testing.
    const QString sharePage = qEnvironmentVariable("ZELVAR_SHARE_PAGE_URL");
    if (!sharePage.isEmpty())
        InstallerServices::current().sharePageUrl = sharePage;

    QQmlApplicationEngine engine;
    QQuickWindow *window = loadInstallerUi(engine);
    if (!window)
        return 1;
    applyWindowOptions(window);
    showMainWindow(window);
    return app.exec();
}
