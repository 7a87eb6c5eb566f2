/*
 * Creates and tests the folder an install goes to, and compares the free space with the need.
 * prepareFolder() builds on makeFolder(), while systemFreeSpace() and whyNoFolder() both start
 * from nearestExisting(), which turns a path not yet made into one the system can be asked about.
 * The failure's kind tells an unusable folder from a volume without room.
 */
#include "pipeline/disk/destination.h"

#include "pipeline/common/size_format.h"
#include "pipeline/common/texts.h"
#include "pipeline/disk/volume.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

namespace destination {

QFileInfo nearestExisting(const QString &path)
{
    QFileInfo part(path);
    // For /data/a/b with only /data present, part becomes /data/a, then /data, and the loop stops.
    // The depth limit bounds the climb whatever the path looks like.
    for (int depth = 0; depth < 256 && !part.exists(); ++depth) {
        const QString parent = part.absolutePath();
        if (parent == part.absoluteFilePath())
            break;
        part = QFileInfo(parent);
    }
    return part;
}

} // namespace destination

namespace {

// QDir::mkpath says only that it failed: the nearest part of the path that exists says why.
QString whyNoFolder(const QString &folder)
{
    const QFileInfo part = destination::nearestExisting(folder);
    // A file in the middle of the path is tested before permissions, since no change of rights
    // would let a folder be made under it.
    if (part.exists() && !part.isDir())
        return texts::NotADirectory;
    if (part.exists() && !part.isWritable())
        return texts::PermissionDenied;
    return texts::FolderNotCreated;
}

} // namespace

qint64 systemFreeSpace(const QString &folder)
{
    const QStorageInfo volume(destination::nearestExisting(folder).absoluteFilePath());
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

namespace destination {

std::optional<Failure> makeFolder(const QString &folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    const QFileInfo info(folder);
    // Catches a file at the folder's own path; one higher up is found by whyNoFolder() after
    // mkpath fails.
    if (info.exists() && !info.isDir())
        return Failure::plain(Failure::Kind::Folder, texts::folderNotUsable(shown, texts::AFileHasThatName));
    // Qt's own calls use the long form of a Windows path (\\?\) where the path needs it.
    if (!QDir().mkpath(folder))
        return Failure::plain(Failure::Kind::Folder, texts::folderNotUsable(shown, whyNoFolder(folder)));
    return std::nullopt;
}

std::optional<Failure> prepareFolder(const QString &folder, const QStringList &protectedFolders)
{
    if (auto failure = makeFolder(folder))
        return Failure::plain(Failure::Kind::Folder, volume::withProtectionHint(folder, failure->text(), protectedFolders));
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".zelvar-write-test-XXXXXX")));
    if (!probe.open())
        return Failure::plain(Failure::Kind::Folder, texts::folderNotUsable(QDir::toNativeSeparators(folder),
                                                        volume::withProtectionHint(folder, probe.errorString(), protectedFolders)));
    return std::nullopt;
}

std::optional<Failure> checkFreeSpace(const QString &folder, qint64 needed, const FreeSpaceQuery &freeSpace)
{
    if (needed <= 0 || !freeSpace)
        return std::nullopt;
    const qint64 free = freeSpace(folder);
    // An unknown size (negative) passes rather than blocking the install. An exact fit passes too:
    // needing 100 with 100 free is accepted, with 99 it fails.
    if (free < 0 || free >= needed)
        return std::nullopt;
    return Failure::plain(Failure::Kind::Disk, texts::notEnoughSpace(QDir::toNativeSeparators(folder), formatSize(needed), formatSize(free)));
}

} // namespace destination
