/*
 * Checks that the client executable exists in the install folder derived from the base folder,
 * then starts it detached with that folder as its working directory. An empty optional means it
 * was started; any Failure returned carries the launch step.
 */
#include "pipeline/system/game_launch.h"

#include "pipeline/disk/host_paths.h"
#include "pipeline/disk/file_names.h"
#include "pipeline/common/texts.h"

#include <QFileInfo>
#include <QProcess>

std::optional<Failure> launchSampClient(const QString &baseFolder)
{
    const QString installFolder = paths::installFolderOf(baseFolder);
    const QString client = paths::hostJoin(installFolder, file_names::ClientExecutable);
    if (!QFileInfo::exists(client))
        return Failure::plain(Failure::Kind::ClientMissing, texts::ClientNotFound + client).at(Failure::Step::Launch);
    // Started directly, never through a shell, so spaces in the path need no quoting.
    QProcess process;
    process.setProgram(client);
    process.setArguments({});
    process.setWorkingDirectory(installFolder);
    // This overload uses the program and directory set above, and the child outlives the local
    // QProcess.
    if (!process.startDetached())
        return Failure::plain(Failure::Kind::Launch, texts::LaunchErrorPrefix + process.errorString()).at(Failure::Step::Launch);
    return std::nullopt;
}
