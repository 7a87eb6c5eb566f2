#include "pipeline/game_launch.h"

#include "installer/display_text.h"
#include "pipeline/host_paths.h"

#include <QFileInfo>
#include <QProcess>

std::optional<QString> launchSampClient(const QString &baseFolder)
{
    const QString installFolder = paths::hostJoin(baseFolder, QString::fromUtf16(display::InstallFolderName));
    const QString client = paths::hostJoin(installFolder, QStringLiteral("samp.exe"));
    if (!QFileInfo::exists(client))
        return QStringLiteral("SAMP executable not found at: ") + client;
    // Started directly, never through a shell, so spaces in the path need no quoting.
    QProcess process;
    process.setProgram(client);
    process.setArguments({});
    process.setWorkingDirectory(installFolder);
    if (!process.startDetached())
        return QStringLiteral("Failed to launch SAMP: ") + process.errorString();
    return std::nullopt;
}
