#pragma once
// The fixed names of the files and folders the installer makes and looks for.
#include "pipeline/disk/path_rules.h"

#include <QString>

namespace file_names {

inline const QString InstallFolder = QStringView(paths::InstallFolderName).toString();
inline const QString DownloadsFolder = QStringLiteral("downloads");
inline const QString Archive = QStringLiteral("modpack Zelvar.7z");
inline const QString Lock = QStringLiteral("zelvar-installer.lock");
inline const QString DownloadsMarker = QStringLiteral("zelvar-installer.folder");
// In the install folder, on Windows: the install's id, which its Apps & features entry holds too.
inline const QString InstallMarker = QStringLiteral("zelvar-installer.folder");
inline const QString GameExecutable = QStringView(paths::GameExecutable).toString();
inline const QString ClientExecutable = QStringView(paths::ClientExecutable).toString();
inline const QString SevenZipProgram = QStringLiteral("7za.exe");
inline const QString RemovalProgram = QStringLiteral("zelvar-uninstall.exe");

} // namespace file_names
