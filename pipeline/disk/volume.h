#pragma once
// What the volume under a folder can hold, and where on a player's PC a folder lies: the file
// system (FAT32 takes no file of 4 GiB or more), the folders Windows protects from programs it
// does not know ("Controlled folder access"), and the folders OneDrive syncs to the cloud.
#include "pipeline/common/failure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The file system of the volume that holds `folder` (or its nearest existing parent), by the
// system's name for it: "NTFS", "exFAT", "FAT32", "FAT", "ext4", "tmpfs"...; empty when unknown.
// Called from worker threads too: implementations must be thread-safe.
using FileSystemQuery = std::function<QString(const QString &folder)>;
QString systemFileSystem(const QString &folder);

namespace volume {

// The largest file FAT12/16/32 can hold: 4 GiB less one byte.
constexpr qint64 FatLargestFile = (qint64(4) << 30) - 1;

// FAT, FAT12, FAT16, FAT32 and vfat by any spelling; exFAT is not FAT.
bool isFat(const QString &fileSystem);

// Whether a file on this file system keeps a range that was never written as a hole (NTFS; ext4,
// xfs, btrfs, tmpfs and their like on Linux), so that a file written at several places at once
// costs no more than one written in order. FAT, FAT32 and exFAT fill the gap before a write with
// zeros. Unknown (empty): taken to keep them.
bool keepsHoles(const QString &fileSystem);

// A failure naming the file system and the sizes when a file of `largestFile` bytes cannot exist
// on it, and telling the player to choose a folder on an NTFS or exFAT drive.
// `what`: texts::TheArchive or texts::AFileInTheArchive.
std::optional<Failure> checkFileFits(const QString &folder, const QString &fileSystem, qint64 largestFile,
                                     const QString &what);

// A refused write's reason, with what to do when the folder is one Windows protects: `reason`
// as it is otherwise.
QString withProtectionHint(const QString &folder, const QString &reason, const QStringList &protectedFolders);

// Linux: the file system of `path` from /proc/self/mountinfo's text (the longest mount point
// that holds it). A FUSE mount is named by its subtype or its source ("fuse.fusefat", or
// "fuseblk" with fusefat as its source, is FAT32).
QString fileSystemFromMountInfo(const QString &mountInfo, const QString &path);

// The folder of `folders` that holds `path`, compared as Windows compares names (without regard
// to case, on whole components, either separator, trailing separators ignored); empty when none.
QString containingFolder(const QString &path, const QStringList &folders);

// The folders OneDrive syncs, from the environment (%OneDrive%, %OneDriveConsumer%,
// %OneDriveCommercial%).
QStringList oneDriveFolders(const std::function<QString(const char *)> &environment);

// The user's folders that Windows' "Controlled folder access" protects by default (Documents,
// Pictures, Videos, Music, Desktop, Favorites); none elsewhere.
QStringList protectedFolders();

// Whether a system's reason for a refused write means access was denied.
bool isAccessDenied(const QString &reason);

} // namespace volume
