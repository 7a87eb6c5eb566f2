#include "pipeline/volume.h"

#include <QFile>
#include <QFileInfo>

QString systemFileSystem(const QString &folder)
{
    // The nearest part of the path that exists, with its links resolved: where the data goes.
    QFileInfo part(folder);
    for (int depth = 0; depth < 256 && !part.exists(); ++depth) {
        const QString parent = part.absolutePath();
        if (parent == part.absoluteFilePath())
            break;
        part = QFileInfo(parent);
    }
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    return volume::fileSystemFromMountInfo(QString::fromUtf8(mounts.readAll()), part.canonicalFilePath());
}

namespace volume {

QStringList protectedFolders() { return {}; }

} // namespace volume
