#pragma once
// Checks on the folders an install writes to, made before the long work starts.
#include "pipeline/common/failure.h"

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Free bytes on the volume that holds `folder` (or its nearest existing parent); -1 unknown.
// Called from worker threads too: implementations must be thread-safe.
using FreeSpaceQuery = std::function<qint64(const QString &folder)>;
qint64 systemFreeSpace(const QString &folder);

namespace destination {

// The path itself when it exists, else its nearest parent that does (or the root it ends at).
QFileInfo nearestExisting(const QString &path);

// Creates the folder with its parents (also past the 260-character limit of old Windows calls);
// the failure names the folder and the reason.
std::optional<Failure> makeFolder(const QString &folder);


// Creates the folder with its parents and proves that a file can be written in it.
// The failure names the folder and the system's reason.
// A refused write in a folder Windows protects says so, and what to do (`protectedFolders`:
// volume::protectedFolders(), or the tests' own).
std::optional<Failure> prepareFolder(const QString &folder, const QStringList &protectedFolders = {});

// A failure naming the folder, the space needed and the space free, when `needed` does not fit.
std::optional<Failure> checkFreeSpace(const QString &folder, qint64 needed, const FreeSpaceQuery &freeSpace);

} // namespace destination
