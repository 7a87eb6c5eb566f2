/*
 * Judges file systems, mounts and folders from text alone: names, mountinfo lines, paths and error
 * messages arrive as arguments, and nothing here touches the disk. A file system's name goes to
 * isFat, which checkFileFits builds on to turn a file that is too large into a failure. On a
 * separate path, withProtectionHint asks isAccessDenied about the reason first and
 * containingFolder about the folder second, and lengthens the reason only when both agree.
 */
#include "pipeline/disk/volume.h"

#include "pipeline/common/size_format.h"
#include "pipeline/common/texts.h"

#include <QDir>

namespace volume {

bool keepsHoles(const QString &fileSystem)
{
    if (fileSystem.isEmpty())
        return true;
    static const QStringList withHoles{QStringLiteral("ntfs"), QStringLiteral("refs"), QStringLiteral("ext2"),
                                       QStringLiteral("ext3"), QStringLiteral("ext4"), QStringLiteral("xfs"),
                                       QStringLiteral("btrfs"), QStringLiteral("tmpfs"), QStringLiteral("zfs"),
                                       QStringLiteral("f2fs"), QStringLiteral("overlay"), QStringLiteral("ntfs3")};
    return withHoles.contains(fileSystem.toLower());
}

bool isFat(const QString &fileSystem)
{
    const QString name = fileSystem.toLower();
    return name == QLatin1String("fat") || name == QLatin1String("fat12") || name == QLatin1String("fat16")
           || name == QLatin1String("fat32") || name == QLatin1String("vfat") || name == QLatin1String("msdos");
}

std::optional<Failure> checkFileFits(const QString &folder, const QString &fileSystem, qint64 largestFile,
                                     const QString &what)
{
    // A file of exactly 4294967295 bytes passes and one of 4294967296 does not. An empty, unknown
    // file system passes at any size, since isFat does not match it.
    if (!isFat(fileSystem) || largestFile <= FatLargestFile)
        return std::nullopt;
    // The Linux names vfat and msdos are shown as FAT32; the others only need upper case, so fat16
    // becomes FAT16.
    const QString shown = fileSystem.toLower() == QLatin1String("vfat") || fileSystem.toLower() == QLatin1String("msdos")
                              ? QStringLiteral("FAT32")
                              : fileSystem.toUpper();
    return Failure::plain(Failure::Kind::Disk, texts::tooLargeForFat(QDir::toNativeSeparators(folder), shown, what, formatSize(largestFile)));
}

namespace {

// mountinfo writes spaces and the like in paths as octal escapes ("\040").
QString unescapeMountPath(const QString &field)
{
    QString out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash that read as octal: \040 is 32, a
        // space. All four characters are then passed over, so a decoded backslash (\134) is not
        // taken for the start of another escape.
        if (field[i] == QLatin1Char('\\') && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool holds(const QString &mountPoint, const QString &path)
{
    // The test below would look for a path starting with two slashes here. For other mount points
    // its added slash keeps /mnt/usb from holding /mnt/usb2.
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

} // namespace

QString fileSystemFromMountInfo(const QString &mountInfo, const QString &path)
{
    QString best, type, source;
    const QStringList lines = mountInfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const QStringList fields = line.split(QLatin1Char(' '));
        const qsizetype dash = fields.indexOf(QStringLiteral("-"));
        // Six fields come before the optional ones, so the lone dash stands at index 6 or later,
        // with type and source after it. A line without a dash gives -1 and is skipped by the same
        // test.
        if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size())
            continue;
        const QString mountPoint = unescapeMountPath(fields[4]);
        // Only a shorter mount point is passed over: when two mounts share one folder, the later
        // line replaces the earlier.
        if (!holds(mountPoint, path) || mountPoint.size() < best.size())
            continue;
        best = mountPoint;
        type = fields[dash + 1];
        source = unescapeMountPath(fields[dash + 2]);
    }
    // FUSE file systems: the program that serves them says which.
    const QString program = type.startsWith(QLatin1String("fuse.")) ? type.mid(5) : source;
    if (type.startsWith(QLatin1String("fuse")) && program.contains(QLatin1String("fusefat"), Qt::CaseInsensitive))
        return QStringLiteral("FAT32");
    if (type.startsWith(QLatin1String("fuse")) && program.contains(QLatin1String("exfat"), Qt::CaseInsensitive))
        return QStringLiteral("exFAT");
    if (type == QLatin1String("vfat") || type == QLatin1String("msdos"))
        return QStringLiteral("FAT32");
    return type;
}

QString containingFolder(const QString &path, const QStringList &folders)
{
    auto components = [](const QString &text) {
        QString normal = text;
        normal.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return normal.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    const QStringList inside = components(path);
    for (const QString &folder : folders) {
        const QStringList parts = components(folder);
        // A folder without components, such as an empty text or a lone slash, would otherwise
        // match every path.
        if (parts.isEmpty() || parts.size() > inside.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; i < parts.size() && same; ++i)
            same = parts[i].compare(inside[i], Qt::CaseInsensitive) == 0;
        if (same)
            return folder;
    }
    return {};
}

QStringList oneDriveFolders(const std::function<QString(const char *)> &environment)
{
    QStringList out;
    for (const char *name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        const QString folder = environment(name);
        // Several of the variables can name one folder, which is listed once. Only the test trims;
        // the value itself goes in as it came.
        if (!folder.trimmed().isEmpty() && !out.contains(folder))
            out << folder;
    }
    return out;
}

QString withProtectionHint(const QString &folder, const QString &reason, const QStringList &protectedFolders)
{
    if (!isAccessDenied(reason))
        return reason;
    const QString protectedFolder = containingFolder(folder, protectedFolders);
    return protectedFolder.isEmpty() ? reason : reason + texts::controlledFolderAccess(QDir::toNativeSeparators(protectedFolder));
}

// Goes by the English wording of the system's message, such as POSIX's "Permission denied" or
// Windows' "Access is denied", found anywhere in the reason, so text around it does no harm.
bool isAccessDenied(const QString &reason)
{
    return reason.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive)
           || reason.contains(QLatin1String("Access is denied"), Qt::CaseInsensitive)
           || reason.contains(QLatin1String("Access denied"), Qt::CaseInsensitive);
}

} // namespace volume
