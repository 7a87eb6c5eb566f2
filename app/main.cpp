// Zelvar Installer: sets up the game, its multiplayer client and the mod pack in one pass.
#include "app/drawing.h"
#include "app/screen_loader.h"
#include "app/unhandled_failure.h"
#include "app/window_setup.h"
#include "installer/installer_services.h"
#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"

#include <QApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>


Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

int main(int argc, char *argv[])
{
    reportUnhandledFailuresToTheSystem();
    // The program's messages go to a bounded buffer in memory, for the player to copy when an
    // install fails; there is no log file.
    run_details::install();
    EndsOnUnhandledFailure<QApplication> app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelvar-installer"));

    // The only run-time input: another share page, for the local demo and for testing.
    const QString sharePage = qEnvironmentVariable("ZELVAR_SHARE_PAGE_URL");
    if (!sharePage.isEmpty()) {
        InstallSettings &install = InstallerServices::current().install;
        install.sharePageUrl = sharePage;
        // A local share speaks HTTPS with its own certificate; it is trusted only together
        // with the share page it serves.
        const QString extraCa = qEnvironmentVariable("ZELVAR_TRUSTED_CA");
        if (!extraCa.isEmpty()) {
            if (QFileInfo(extraCa).isReadable())
                install.caFile = extraCa;
            else
                qCWarning(lcRun).noquote() << texts::certificateNotRead(extraCa); // in the details, not on stdout
        }
    }

    chooseDrawing();
    QQmlApplicationEngine engine;
    QQuickWindow *window = loadInstallerUi(engine);
    if (!window)
        return 1;
    watchDrawing(window);
    applyWindowOptions(window);
    showMainWindow(window);
    return app.exec();
}
