// Zelvar Installer: sets up the game, its multiplayer client and the mod pack in one pass.
#include "app/platform_services.h"
#include "app/screen_loader.h"
#include "app/window_setup.h"
#include "installer/installer_services.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QFile>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtQml/qqmlextensionplugin.h>

#include <iostream>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

namespace {
bool trustCertificateFile(const QString &path)
{
    const auto certificates = QSslCertificate::fromPath(path);
    if (certificates.isEmpty())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    registerPlatformServices(installerPlatformServices(), std::cout);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelvar-installer"));

    // The only run-time input: another share page, for the local demo and for testing.
    const QString sharePage = qEnvironmentVariable("ZELVAR_SHARE_PAGE_URL");
    if (!sharePage.isEmpty()) {
        InstallerServices::current().sharePageUrl = sharePage;
        // A local share speaks HTTPS with its own certificate; it is trusted only together
        // with the share page it serves.
        const QString extraCa = qEnvironmentVariable("ZELVAR_TRUSTED_CA");
        if (!extraCa.isEmpty() && !trustCertificateFile(extraCa))
            std::cout << "Could not read the certificate " << extraCa.toStdString() << std::endl;
    }

    QQmlApplicationEngine engine;
    QQuickWindow *window = loadInstallerUi(engine);
    if (!window)
        return 1;
    applyWindowOptions(window);
    showMainWindow(window);
    return app.exec();
}
