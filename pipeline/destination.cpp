/*
 * Checks a destination folder before it is used: whether it can be created and written to, and
 * whether its volume has room. Each check returns nothing when it passes and a Failure with a
 * finished text when it does not. The free-space figure comes through a callable, which
 * systemFreeSpace() fits by asking the real volume.
 */
#include "pipeline/destination.h"

#include "pipeline/download_status.h"
#include "pipeline/texts.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

qint64 systemFreeSpace(const QString &folder)
{
    QFileInfo existing(folder);
    // Climbs until something exists: with only /data present, /data/a/b leads to /data/a and then
    // /data. A root is its own parent, which ends the loop.
    for (int depth = 0; depth < 256 && !existing.exists(); ++depth) {
        const QString parent = existing.absolutePath();
        if (parent == existing.absoluteFilePath())
            break;
        existing = QFileInfo(parent);
    }
    const QStorageInfo volume(existing.absoluteFilePath());
    return volume.isValid() ? volume.bytesAvailable() : -1;
}

namespace destination {

std::optional<Failure> prepareFolder(const QString &folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    std::error_code error;
    const std::filesystem::path path(folder.toStdU16String());
    if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
        return Failure::platform(texts::folderNotUsable(shown, QStringLiteral("a file has that name")));
    std::filesystem::create_directories(path, error);
    if (error)
        return Failure::platform(texts::folderNotUsable(shown, QString::fromLocal8Bit(error.message())));
    // Creating a real file proves write access; QTemporaryFile removes it when probe goes out of
    // scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".zelvar-write-test-XXXXXX")));
    if (!probe.open())
        return Failure::platform(texts::folderNotUsable(shown, probe.errorString()));
    return std::nullopt;
}

std::optional<Failure> checkFreeSpace(const QString &folder, qint64 needed, const FreeSpaceQuery &freeSpace)
{
    if (needed <= 0 || !freeSpace)
        return std::nullopt;
    const qint64 free = freeSpace(folder);
    if (free < 0 || free >= needed)
        return std::nullopt;
    return Failure::platform(texts::notEnoughSpace(QDir::toNativeSeparators(folder), formatSize(needed), formatSize(free)));
}

} // namespace destination
