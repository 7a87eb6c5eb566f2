/*
 * Asks Windows for a folder's file system and for the current places of the user's known folders;
 * a query that fails leaves its answer empty or out of the list.
 */
#include "pipeline/disk/volume.h"

#include <QDir>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

QString systemFileSystem(const QString &folder)
{
    // The volume that holds the folder (a drive, a mounted folder, a network share).
    const std::wstring path = QDir::toNativeSeparators(QDir(folder).absolutePath()).toStdWString();
    wchar_t root[MAX_PATH + 1] = {};
    // The root comes back with the trailing backslash that GetVolumeInformationW requires, so the
    // two calls must run in this order.
    if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH))
        return {};
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH))
        return {};
    return QString::fromWCharArray(name);
}

namespace volume {

QStringList protectedFolders()
{
    QStringList out;
    for (const KNOWNFOLDERID &id : {FOLDERID_Documents, FOLDERID_Pictures, FOLDERID_Videos, FOLDERID_Music,
                                     FOLDERID_Desktop, FOLDERID_Favorites}) {
        wchar_t *path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path)
            out << QDir::fromNativeSeparators(QString::fromWCharArray(path));
        // The shell allocates path, and the caller must free it whether or not the call succeeded;
        // null is accepted.
        CoTaskMemFree(path);
    }
    return out;
}

} // namespace volume
