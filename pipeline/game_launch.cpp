#include "pipeline/game_launch.h"

#include "pipeline/host_paths.h"
#include "pipeline/texts.h"

#include <QFileInfo>
#include <QProcess>

std::optional<QString> launchSampClient(const QString &baseFolder)
{
    const QString installFolder = paths::installFolderOf(baseFolder);
    const QString client = paths::hostJoin(installFolder, texts::ClientExecutable);
    if (!QFileInfo::exists(client))
        return texts::ClientNotFound + client;
    // Started directly, never through a shell, so spaces in the path need no quoting.
    QProcess process;
    process.setProgram(client);
    process.setArguments({});
    process.setWorkingDirectory(installFolder);
    if (!process.startDetached())
        return texts::LaunchErrorPrefix + process.errorString();
    return std::nullopt;
}
