#pragma once
// The path rules of the system the installer runs on, as QString helpers.
#include "pipeline/disk/path_rules.h"

#include <QString>

namespace paths {

Style hostStyle(); // chosen by the build: Windows rules on Windows, POSIX elsewhere

inline QString hostJoin(const QString &first, const QString &second)
{
    return QString::fromStdU16String(join(first.toStdU16String(), second.toStdU16String(), hostStyle()));
}

// The one place that says where a base folder's install goes.
inline QString installFolderOf(const QString &baseFolder)
{
    return QString::fromStdU16String(installFolder(baseFolder.toStdU16String(), hostStyle()));
}

inline QString lastComponentOf(const QString &path)
{
    return QString::fromStdU16String(lastComponent(path.toStdU16String()));
}

} // namespace paths
