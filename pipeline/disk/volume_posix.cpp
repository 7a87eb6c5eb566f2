#include "pipeline/disk/volume.h"

#include "pipeline/disk/destination.h"

#include <QFile>
#include <QFileInfo>

QString systemFileSystem(const QString &folder)
{
    // The nearest part of the path that exists, with its links resolved: where the data goes.
    const QFileInfo part = destination::nearestExisting(folder);
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    return volume::fileSystemFromMountInfo(QString::fromUtf8(mounts.readAll()), part.canonicalFilePath());
}

namespace volume {

QStringList protectedFolders() { return {}; }

} // namespace volume
