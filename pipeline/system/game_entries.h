#pragma once
// What a successful install leaves on the PC besides the game, so that players find and remove it
// as they do every other game: a "SAMP Zelvar" shortcut to the client in the Start menu and on the
// desktop, the removal program in the install folder, and an entry in "Apps & features" that
// starts it. Windows only; elsewhere nothing is written.
#include <QString>
#include <QStringList>

namespace game_entries {

inline const QString ShortcutName = QStringLiteral("SAMP Zelvar");
// The Apps & features entry: HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<this>.
inline const QString EntryKey = QStringLiteral("ZelvarSAMP");
inline const QString RemovalProgram = QStringLiteral("uninstall.exe");

// The install folder's marker: a line of explanation, then "id=<the install's id>".
inline QString installMarkerText(const QString &id)
{
    return QStringLiteral("Zelvar Installer installed SAMP Zelvar in this folder; its removal program removes only the "
                          "folder whose id is in its Apps & features entry.\nid=")
           + id + QLatin1Char('\n');
}

struct Entries {
    QString installFolder;  // where the game is: it holds the client, samp.exe
    QString removalSource;  // the removal program shipped with the installer
    QString version;        // shown in Apps & features
};

// Writes what it can; one warning for each thing that could not be written (a protected desktop,
// say). Writing them again over older ones replaces them.
QStringList write(const Entries &entries);

} // namespace game_entries
