/*
 * Makes an installed game known to Windows: shortcuts first, then the folder's marker, the removal
 * program and the uninstall entry in the registry. write runs these steps in order and collects
 * warnings. A failed shortcut does not stop it, but a failed marker or copy ends it before the
 * registry is touched, so no new entry points to a folder that lacks them.
 */
#include "pipeline/system/game_entries.h"

#include "pipeline/disk/file_names.h"
#include "pipeline/disk/owned_files.h"
#include "pipeline/common/texts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace game_entries {

namespace {

QString knownFolder(const KNOWNFOLDERID &id)
{
    wchar_t *path = nullptr;
    QString out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path)
        out = QString::fromWCharArray(path);
    // Needed after a failed call as well; a null pointer is allowed here.
    CoTaskMemFree(path);
    return out;
}

// A shortcut to the client with its folder as the working folder; an older one is replaced.
bool writeShortcut(const QString &linkPath, const QString &target, const QString &folder)
{
    // Each successful call needs its own CoUninitialize, even when COM was already running on this
    // thread. The call fails if the thread uses another threading model; COM then belongs to
    // someone else and must not be shut down here.
    const bool initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IShellLinkW *link = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void **>(&link)));
    if (ok) {
        const std::wstring targetW = target.toStdWString(), folderW = folder.toStdWString(),
                           linkW = linkPath.toStdWString();
        link->SetPath(targetW.c_str());
        link->SetWorkingDirectory(folderW.c_str());
        link->SetIconLocation(targetW.c_str(), 0);
        link->SetDescription(L"SA-MP cu Modpack Zelvar");
        IPersistFile *file = nullptr;
        ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file)));
        if (ok) {
            ok = SUCCEEDED(file->Save(linkW.c_str(), TRUE));
            file->Release();
        }
        // The interfaces have to be released before CoUninitialize ends COM for the thread.
        link->Release();
    }
    if (initialised)
        CoUninitialize();
    return ok;
}

bool setString(HKEY key, const wchar_t *name, const QString &value)
{
    const std::wstring data = value.toStdWString();
    // REG_SZ data is measured in bytes with its ending zero: "1.0" takes (3 + 1) * 2 = 8.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                          DWORD((data.size() + 1) * sizeof(wchar_t)))
           == ERROR_SUCCESS;
}

bool setNumber(HKEY key, const wchar_t *name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) == ERROR_SUCCESS;
}

// The folder's size in KB, as Apps & features shows it; links are not followed.
DWORD sizeInKB(const QString &folder)
{
    qint64 bytes = 0;
    // Hidden and system files take up space too, but QDirIterator leaves them out unless asked.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    // Rounded down, so 1,536 bytes give 1. The cap keeps a huge folder from wrapping around to a
    // small number in the DWORD.
    return DWORD(std::min<qint64>(bytes / 1024, 0xFFFFFFFF));
}

} // namespace

QStringList write(const Entries &entries)
{
    QStringList warnings;
    const QString folder = QDir::toNativeSeparators(entries.installFolder);
    const QString client = folder + QLatin1Char('\\') + file_names::ClientExecutable;
    for (const KNOWNFOLDERID &where : {FOLDERID_Programs, FOLDERID_Desktop}) {
        const QString place = knownFolder(where);
        const QString link = place + QLatin1Char('\\') + ShortcutName + QStringLiteral(".lnk");
        // Without a known folder there is no path to show, so the warning carries only the
        // shortcut's name.
        if (place.isEmpty() || !writeShortcut(link, client, folder))
            warnings << texts::shortcutNotWritten(place.isEmpty() ? ShortcutName : link);
    }

    // The removal program goes into the folder it removes; the entry names that folder and the
    // install's id, which the folder's marker holds too: the program refuses any other folder,
    // even one of the same name that a changed entry names.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // writeWhole returns a value when it fails, so a true condition is the error case.
    if (owned_files::writeWhole(entries.installFolder, file_names::InstallMarker, installMarkerText(id).toUtf8())) {
        warnings << texts::AppsEntryNotWritten;
        return warnings;
    }
    const QString removal = folder + QLatin1Char('\\') + RemovalProgram;
    // QFile::copy does not overwrite, so an older program has to go first. The result needs no
    // check: if the file is still there, the copy fails and gives the warning.
    QFile::remove(removal);
    if (!QFile::copy(entries.removalSource, removal)) {
        warnings << texts::AppsEntryNotWritten;
        return warnings;
    }
    HKEY key = nullptr;
    const std::wstring path = (QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + EntryKey).toStdWString();
    // Opens the key if it exists, so a repeated install overwrites the values of the earlier one.
    // The current user's hive needs no administrator rights.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        warnings << texts::AppsEntryNotWritten;
        return warnings;
    }
    // The chain stops at the first value that fails; those before it stay written, and a single
    // warning covers them all. The quotes around the removal path keep it one argument when the
    // folder has spaces in its name.
    const bool ok = setString(key, L"DisplayName", ShortcutName) && setString(key, L"DisplayIcon", client + QStringLiteral(",0"))
                    && setString(key, L"Publisher", QStringLiteral("Travenor"))
                    && setString(key, L"DisplayVersion", entries.version) && setString(key, L"InstallLocation", folder)
                    && setString(key, L"InstallId", id)
                    && setNumber(key, L"EstimatedSize", sizeInKB(entries.installFolder)) && setNumber(key, L"NoModify", 1)
                    && setNumber(key, L"NoRepair", 1)
                    && setString(key, L"UninstallString", QLatin1Char('"') + removal + QLatin1Char('"'))
                    && setString(key, L"QuietUninstallString", QLatin1Char('"') + removal + QStringLiteral("\" /S"));
    RegCloseKey(key);
    if (!ok)
        warnings << texts::AppsEntryNotWritten;
    return warnings;
}

} // namespace game_entries
