#pragma once
// Every text the user reads, Romanian and English. C++ uses these directly; the screen reads
// those in ScreenTexts through the Texts singleton.
#include "pipeline/common/outside_text.h"

#include <QString>
#include <QStringList>

namespace texts {

// Window.
inline const QString WindowTitle = QStringLiteral("Modpack Zelvar Installer by Travenor");
// Inside the downloads folder the installer makes.
inline const QString DownloadsMarkerText = QStringLiteral(
    "Zelvar Installer made this folder for its download and removes it after the install when nothing else is in it.\n");

// Setup card.
inline const QString ChooseFolder = QStringLiteral("Selectează locația unde instalezi Zelvar");
inline const QString SelectedLocationLabel = QStringLiteral("Locație selectată:");
inline const QString DownloadHint =
    QStringLiteral("Acum dă pe \"Descarcă Modpack Zelvar\" pentru a descărca jocul complet");
inline const QString DownloadButton = QStringLiteral("Descarcă Modpack Zelvar");
inline const QString ChooseFolderHelp = QStringLiteral("Alege folderul de instalare");
inline const QString ChooseFolderFirst = QStringLiteral("Alege mai întâi locația");
// Progress card.
inline const QString DownloadingTitle = QStringLiteral("Se descarcă SAMP cu Modpack Zelvar...");
inline const QString ExtractingTitle = QStringLiteral("Se extrage SAMP cu Modpack Zelvar...");
// Success card.
inline const QString OpenClientButton = QStringLiteral("🔗deschide SAMP");
inline const QString OpenClientButtonLead = QStringLiteral("🔗deschide ");
inline const QString OpenClientButtonName = QStringLiteral("SAMP");
inline const QString CloseButton = QStringLiteral("închide aplicația");
inline const QString FolderMark = QStringLiteral("📁 ");

// Banners.
inline const QString Welcome = QStringLiteral(
    "Acest program o să-ți instaleze automat jocul complet într-un folder numit \U0001F4C1SAMP Zelvar.\n"
    "Pentru început, selectează locația, de ex.: pe \U0001F5A5\uFE0FDesktop");
inline const QString FolderChosen = QStringLiteral("Locația a fost selectată, acum poți să-l descarci");
inline const QString NoFolderYet = QStringLiteral("Selectează prima oară locația unde să salvezi Zelvar");
inline const QString AfterDownloadAt = QStringLiteral("După descărcare poți deschide SAMP-ul din locația: ");
inline const QString AfterExtractionAt = QStringLiteral("După dezarhivare poți deschide SAMP-ul din locația: ");
inline const QString InstalledAt = QStringLiteral("SAMP cu Zelvar a fost instalat în locația: ");
inline const QString PathMarker = QStringLiteral("locația:");
// Said in the run's details when ZELVAR_TRUSTED_CA names no readable file (the certificate is not used).
inline QString certificateNotRead(const QString &path) { return QStringLiteral("Could not read the certificate ") + path; }
// Written to standard error before the program ends as a crash.
inline const QString UnhandledFailure = QStringLiteral("Zelvar Installer ends on an unhandled failure: ");
// The line printed (never shown) when writing the registry raised a failure.
inline QString registryError(const QString &raised) { return QStringLiteral("Error updating registry: Exception: ") + raised; }
inline const QString RegistryWarning =
    QStringLiteral("Warning: Failed to update SAMP registry. You may need to set GTA:SA path manually.");
inline QString shortcutNotWritten(const QString &link)
{
    return QStringLiteral("Warning: Could not create the shortcut ") + link;
}
inline const QString AppsEntryNotWritten =
    QStringLiteral("Warning: Could not add SAMP Zelvar to Apps & features; delete its folder to remove it.");
inline const QString ArchiveNotDeletedWarning = QStringLiteral("Warning: Could not delete the downloaded archive ");
inline const QString AnotherInstallUnderWay =
    QStringLiteral("O altă instalare este deja în curs în acest folder: ");
inline QString onComputer(const QString &host) { return QStringLiteral(" (pe calculatorul ") + host + QLatin1Char(')'); }
inline QString clearOthersLock(const QString &lockPath)
{
    return QStringLiteral("\nDacă pe acel calculator nu mai rulează Zelvar Installer, șterge fișierul ") + lockPath
           + QStringLiteral(" și apasă din nou „Descarcă Modpack Zelvar”.");
}

// Prefixes of failures reported in banners.
inline const QString RaisedPrefix = QStringLiteral("Exception: ");
inline const QString HttpPrefix = QStringLiteral("HttpException: ");
inline const QString ErrorPrefix = QStringLiteral("Error: ");
inline const QString SelectionErrorPrefix = QStringLiteral("Error selecting directory: ");
inline const QString LaunchErrorPrefix = QStringLiteral("Failed to launch SAMP: ");
inline const QString LookupErrorPrefix = QStringLiteral("Failed to get direct download link: ");
inline const QString ExtractionErrorPrefix = QStringLiteral("Error extracting file: ");

// Status lines.
inline const QString DirectorySelected = QStringLiteral("Directory selected: ");
inline const QString Initializing = QStringLiteral("Initializing...");
inline const QString FetchingLink = QStringLiteral("Fetching download link...");
inline const QString NoLink = QStringLiteral("Failed to get download link");
inline const QString StartingDownload = QStringLiteral("Starting download...");
inline const QString PreparingExtraction = QStringLiteral("Preparing to extract files...");
inline const QString ExtractionComplete = QStringLiteral("Extraction complete!");
inline const QString Success = QStringLiteral("GTA SA cu Modpack Zelvar fost instalat! \u2705\uFE0F");
inline const QString OperationFailed = QStringLiteral("Operation failed");
inline const QString DownloadedMB = QStringLiteral(" MB descărcat");
inline const QString SpeedLead = QStringLiteral("Viteză descărcare: ");
inline const QString TimeLeftLead = QStringLiteral("Timp estimat rămas: ");
inline const QString ExtractingLead = QStringLiteral("Extracting: ");
inline QString reconnecting(int attempt, int attempts)
{
    return QStringLiteral("Conexiunea s-a întrerupt. Reiau descărcarea (încercarea %1 din %2)…").arg(attempt).arg(attempts);
}

// Failure messages of the steps.
inline const QString PageNotLoaded = QStringLiteral("Failed to load MediaFire page");
inline const QString LinkNotFound = QStringLiteral("Could not find direct download link");
inline QString pageTooLarge(const QString &limit) { return QStringLiteral("The share page is larger than ") + limit; }
// What the file host said instead of a link, each with what the player can do.
inline QString hostErrorMeaning(int number)
{
    switch (number) {
    case 320: return QStringLiteral("a fost ștearsă de proprietar sau de gazdă");
    case 323: return QStringLiteral("a fost blocată ca fișier periculos");
    case 326: return QStringLiteral("a fost semnalată de Safe Browsing");
    case 378: return QStringLiteral("a fost ștearsă pentru încălcarea condițiilor de utilizare");
    case 380: return QStringLiteral("a fost ștearsă în urma unei reclamații DMCA");
    case 382: return QStringLiteral("nu mai este disponibilă: contul proprietarului este suspendat");
    case 386: return QStringLiteral("a fost blocată de gazdă");
    case 388: return QStringLiteral("a fost ștearsă pentru drepturi de autor");
    case 394: return QStringLiteral("este protejată cu parolă și și-a depășit limita");
    case 999: return QStringLiteral("este privată");
    default: return QStringLiteral("nu mai este disponibilă");
    }
}
inline QString fileRemoved(int number)
{
    return QStringLiteral("Gazda fișierului spune că arhiva ") + hostErrorMeaning(number)
           + (number > 0 ? QStringLiteral(" (eroarea %1).").arg(number) : QStringLiteral("."))
           + QStringLiteral(" Echipa Zelvar trebuie să publice un link nou: anunță-i, apoi încearcă din nou după ce apare.");
}
inline QString captchaAsked(const QString &page)
{
    return QStringLiteral("Gazda fișierului cere o verificare captcha. Deschide pagina în browser, treci verificarea, apoi "
                          "apasă din nou „Descarcă Modpack Zelvar”: ")
           + outside::shown(page);
}
inline QString passwordAsked(const QString &page)
{
    return QStringLiteral("Fișierul de pe gazdă cere o parolă. Deschide pagina în browser și cere parola echipei Zelvar: ")
           + outside::shown(page);
}
inline QString malwareAdvisory(const QString &page)
{
    return QStringLiteral("Gazda fișierului a pus un avertisment de malware înaintea arhivei. Deschide pagina în browser ca "
                          "să-l citești și anunță echipa Zelvar: ")
           + outside::shown(page);
}
inline const QString BotCheck = QStringLiteral(
    "Gazda fișierului a cerut o verificare anti-robot („Just a moment...”). Încearcă din nou mai târziu.");
inline const QString HostUnavailable =
    QStringLiteral("Gazda fișierului spune că arhiva nu este disponibilă momentan. Încearcă din nou mai târziu.");
// "2 minute", "1 oră și 5 minute", "45 de secunde".
inline QString hostWait(qint64 seconds)
{
    const auto count = [](qint64 n, const char *one, const char *many) {
        return n == 1 ? QStringLiteral("1 ") + QString::fromUtf8(one)
                      : QString::number(n) + (n % 100 >= 20 || n % 100 == 0 ? QStringLiteral(" de ") : QStringLiteral(" "))
                            + QString::fromUtf8(many);
    };
    if (seconds < 60)
        return count(seconds, "secundă", "secunde");
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return count(minutes, "minut", "minute");
    const QString hours = count(minutes / 60, "oră", "ore");
    return minutes % 60 ? hours + QStringLiteral(" și ") + count(minutes % 60, "minut", "minute") : hours;
}
inline QString hostLimitTooLong(qint64 seconds)
{
    return QStringLiteral("Gazda fișierului a oprit descărcările de pe această conexiune pentru încă ") + hostWait(seconds)
           + QStringLiteral(" (limita de descărcări a fost depășită). Încearcă din nou după aceea.");
}
inline QString hostBusyTooLong(qint64 seconds)
{
    return QStringLiteral("Gazda fișierului spune că arhiva nu este disponibilă încă ") + hostWait(seconds)
           + QStringLiteral(". Încearcă din nou după aceea.");
}
inline const QString HostStillWaiting = QStringLiteral(
    "Gazda fișierului cere din nou o pauză după ce am așteptat-o. Încearcă din nou peste câteva minute.");
// The status line while the installer waits as the host asked, counting down: "2:05", "45 s".
inline QString waitingForHost(qint64 seconds)
{
    const QString left = seconds >= 60 ? QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                       : QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("Gazda fișierului cere o pauză. Caut din nou linkul peste ") + left + QStringLiteral("…");
}
inline QString pageNotValidIn(const QString &charset) { return QStringLiteral("The page is not valid ") + outside::shown(charset, 40); }
inline QString downloadStatus(int status) { return QStringLiteral("Failed to download file (Status %1)").arg(status); }
inline QString invalidLink(const QString &link) { return QStringLiteral("Invalid download link: ") + outside::shown(link); }
inline const QString TooManyRedirects = QStringLiteral("Too many redirects");
inline QString refusedRedirect(const QString &to) { return QStringLiteral("Refused a redirect from https to ") + to; }
inline const QString MalformedResponse = QStringLiteral("The server sent a malformed response: ");
inline const QString EmptyArchive = QStringLiteral("The server sent an empty file");
inline const QString NoSpaceLeft = QStringLiteral("No space left on device");
inline QString downloadGaveUp(int attempts)
{
    return QStringLiteral("The download failed after %1 attempts. ").arg(attempts);
}
// Network failures, each followed by the library's words.
inline QString hostNotFound(const QString &host)
{
    return QStringLiteral("The address of ") + host
           + QStringLiteral(" could not be found (is this computer connected to the internet?)");
}
inline QString connectionRefused(const QString &host) { return host + QStringLiteral(" refused the connection"); }
inline QString noAnswer(const QString &host) { return host + QStringLiteral(" did not answer in time"); }
inline QString transferStalled(const QString &host)
{
    return QStringLiteral("The transfer from ") + host + QStringLiteral(" almost stopped (under 1 KB/s)");
}
inline QString secureConnectionFailed(const QString &host)
{
    return QStringLiteral("The secure connection to ") + host + QStringLiteral(" could not be made");
}
inline QString requestFailed(const QString &host) { return QStringLiteral("The request to ") + host + QStringLiteral(" failed"); }
inline QString unreadableAnswer(const QString &host)
{
    return QStringLiteral("The answer from ") + host + QStringLiteral(" could not be read");
}
inline QString connectionLost(const QString &host) { return QStringLiteral("The connection to ") + host + QStringLiteral(" was lost"); }
inline QString throughProxy(const QString &proxy) { return QStringLiteral(" through the proxy ") + proxy; }
inline QString proxyAddressUnusable(const QString &source, const QString &problem)
{
    return QStringLiteral("The proxy address in ") + source + QStringLiteral(" cannot be used: ") + problem;
}
inline QString proxyRefused(const QString &proxy, const QString &host, int status)
{
    if (status == 407)
        return QStringLiteral("The proxy ") + proxy
               + QStringLiteral(" asks for a sign-in that the installer cannot give (status 407)");
    return QStringLiteral("The proxy ") + proxy + QStringLiteral(" refused to connect to ") + host
           + QStringLiteral(" (status %1)").arg(status);
}
inline QString cannotWrite(const QString &path, const QString &reason)
{
    return QStringLiteral("Could not write ") + path + QStringLiteral(": ") + reason;
}
inline QString folderNotUsable(const QString &folder, const QString &reason)
{
    return QStringLiteral("Cannot use the folder ") + folder + QStringLiteral(": ") + reason;
}
inline QString notALockFile(qint64 bytes)
{
    return QStringLiteral("it is not a lock file of the installer (%1 bytes); move or delete it").arg(bytes);
}
inline const QString LinkLeftAlone =
    QStringLiteral("it is a link or junction to another place, which the installer leaves as it is");
inline const QString NotTheInstallersFile = QStringLiteral("it is not the file the installer wrote");
inline QString notTheInstallers(const QString &path)
{
    return QStringLiteral("The file ") + path
           + QStringLiteral(" was not made by the installer, which leaves it as it is")
           + QStringLiteral("\nMută-l sau redenumește-l (ori alege alt folder), apoi apasă din nou „Descarcă Modpack Zelvar”.");
}
// Parts of the network's failure sentences.
inline const QString TheProxyLead = QStringLiteral("The proxy ");
inline QString theProxy(const QString &name) { return QStringLiteral("the proxy ") + name; }
inline const QString TheRequestFailed = QStringLiteral("The request failed");
inline const QString BadStatusLine = QStringLiteral("status line ");
inline const QString BadContentLength = QStringLiteral("Content-Length ");
inline const QString HeaderLineTooLong = QStringLiteral("a header line too long");
inline const QString RedirectWithoutTarget = QStringLiteral("redirect without a target");
inline const QString HttpLibraryNotStarted = QStringLiteral("The HTTP library could not start");
// Why a proxy address cannot be used (after "The proxy address in <source> cannot be used: ").
inline const QString SystemProxySettings = QStringLiteral("the system's proxy settings");
inline QString proxyKindUnknown(const QString &kind)
{
    return QStringLiteral("its kind \"") + kind + QStringLiteral("\" is none of http, https, socks4, socks4a, socks5, socks5h");
}
inline const QString ProxyUserNeedsEscapes = QStringLiteral(
    "its name or password holds a character that must be written as %XX (%2F for /, %23 for #, %3F for ?, %40 for @)");
inline const QString ProxyAddressNotValid = QStringLiteral("its server address is not valid");
inline const QString ProxyPortMissing = QStringLiteral("its port is missing");
inline const QString ProxyNamesNoServer = QStringLiteral("it names no server");
inline const QString ProxyNameNotValid = QStringLiteral("its server name is not valid");
inline const QString ProxyPortNotValid = QStringLiteral("its port is not a number from 1 to 65535");
// Why a file in the installer's place is not written or removed.
inline const QString ALinkNotOurs = QStringLiteral("it is a link, not the installer's own");
inline const QString AJunctionNotOurs = QStringLiteral("it is a link or junction, not the installer's own folder");
inline const QString OthersFileHasThatName = QStringLiteral("a file the installer did not make has that name");
inline const QString HardLinked = QStringLiteral("the file has other names too (a hard link)");
inline const QString NotHandedOver = QStringLiteral("the file could not be handed over");
// Why a folder or file cannot be used (after "Cannot use the folder/lock file ...: ").
inline const QString AFolderHasThatName = QStringLiteral("a folder has that name");
inline const QString AFileHasThatName = QStringLiteral("a file has that name");
inline const QString NotAPlainFile = QStringLiteral("it is not a plain file");
inline const QString CannotBeRead = QStringLiteral("it cannot be read");
inline const QString CannotBeCreated = QStringLiteral("it cannot be created");
inline const QString PermissionDenied = QStringLiteral("Permission denied");
inline const QString NotADirectory = QStringLiteral("Not a directory");
inline const QString FolderNotCreated = QStringLiteral("the folder could not be created");
inline const QString NoTempFolderMade = QStringLiteral("Cannot create a temporary folder: ");
inline const QString NoAnswer = QStringLiteral("no answer");
inline const QString AnswerEndedEarly = QStringLiteral("the answer ended before the archive");
inline const QString CodedRange = QStringLiteral("a part of the archive came compressed (Content-Encoding)");
inline QString tooManyRestarts(int restarts)
{
    return QStringLiteral("The archive on the server changed %1 times during the download. Try again later.").arg(restarts);
}
inline QString lockNotUsable(const QString &path, const QString &reason)
{
    return QStringLiteral("Cannot use the lock file ") + path + QStringLiteral(": ") + reason;
}
inline QString notEnoughSpace(const QString &folder, const QString &needed, const QString &free)
{
    return QStringLiteral("Not enough free space in ") + folder + QStringLiteral(": ") + needed
           + QStringLiteral(" needed, ") + free + QStringLiteral(" free");
}
inline QString tooLargeForFat(const QString &folder, const QString &fileSystem, const QString &what, const QString &size)
{
    return QStringLiteral("The folder ") + folder + QStringLiteral(" is on a ") + fileSystem
           + QStringLiteral(" drive, which holds no file of 4 GB or more, and ") + what + QStringLiteral(" is ") + size
           + QStringLiteral("\nAlege un folder de pe un disc NTFS sau exFAT (de ex. C:\\Jocuri), apoi apasă din nou „Descarcă Modpack Zelvar”.");
}
inline const QString TheArchive = QStringLiteral("the archive");
inline const QString AFileInTheArchive = QStringLiteral("a file in the archive");
inline QString controlledFolderAccess(const QString &folder)
{
    return QStringLiteral("\n") + folder
           + QStringLiteral(" este protejat de „Acces controlat la foldere” (Controlled folder access) din Securitate Windows: "
                            "permite Zelvar Installer acolo sau alege alt folder (de ex. C:\\Jocuri).");
}
// Said when the chosen folder is one OneDrive syncs (the folder and its path stay on the card).
inline const QString OneDriveWarning = QStringLiteral(
    "Atenție: folderul este în OneDrive, deci jocul (câțiva GB) va fi sincronizat în cloud. "
    "Mai bine alege un folder ca C:\\Jocuri.");
inline const QString SevenZipFailed = QStringLiteral("7-Zip extraction failed: ");
inline QString listingTooLong(const QString &cap) { return QStringLiteral("its listing of the archive is larger than ") + cap; }
inline QString nameTooLong(const QString &name)
{
    return QStringLiteral("the archive holds a name longer than 255 characters, which Windows cannot write, so it cannot "
                          "be installed: ")
           + name;
}
inline QString sevenZipSilent(const QString &limit)
{
    return QStringLiteral("7-Zip stopped responding: no progress for ") + limit;
}
inline const QString PasswordProtected =
    QStringLiteral("The archive is password-protected; it cannot be extracted without its password");
inline QString missingAfterExtraction(const QString &path)
{
    return QStringLiteral("The archive did not contain ") + path;
}
// Files the archive lists that are gone (or cut short) after 7-Zip ended well: `paths` all of
// them, in the game folder's terms; the banner names the first few. Its first line says what
// happened and its last what to do, so that both stay where the banner has room for three lines.
inline QString filesTakenAway(const QStringList &paths, const QString &installFolder)
{
    constexpr int Named = 3;
    const qsizetype count = paths.size();
    const bool one = count == 1;
    // Romanian counts: "un fișier", "5 fișiere", "20 de fișiere".
    const QString files = one ? QStringLiteral("un fișier")
                              : QString::number(count)
                                    + (count % 100 >= 20 || count % 100 == 0 ? QStringLiteral(" de fișiere")
                                                                             : QStringLiteral(" fișiere"));
    QString text = QStringLiteral("Atenție: un antivirus a luat probabil ") + files + QStringLiteral(" din joc: ")
                   + paths.mid(0, Named).join(QStringLiteral(", "))
                   + (count > Named ? QStringLiteral(" și încă %1").arg(count - Named) : QString()) + QStringLiteral(".\n");
    const QString them = one ? QStringLiteral("l") : QStringLiteral("le");
#ifdef Q_OS_WIN
    text += (one ? QStringLiteral("Îl") : QStringLiteral("Le"))
            + QStringLiteral(" găsești în Securitate Windows → Protecție împotriva virușilor și amenințărilor → "
                             "Istoricul protecției: restaurează-")
            + them + QStringLiteral(" și adaugă folderul ") + installFolder
            + QStringLiteral(" la Excluderi (Gestionați setările → Adăugați sau eliminați excluderi).\n");
    return text + QStringLiteral("Restaurează-") + them + QStringLiteral(" din Istoricul protecției, apoi instalează din nou.");
#else
    text += QStringLiteral("Restaurează-") + them + QStringLiteral(" din carantina antivirusului și permite-i folderul ")
            + installFolder + QStringLiteral(".\n");
    return text + QStringLiteral("Apoi pornește din nou instalatorul și instalează din nou.");
#endif
}
inline const QString NoTempFolder = QStringLiteral("There is no usable temporary folder: ");
inline const QString SevenZipMissing = QStringLiteral("7-Zip executable not found in assets folder");
inline const QString SevenZipNotReadable = QStringLiteral("Cannot read assets/7za.exe: ");
// What to do next, added to the failures it helps with.
inline QString pressAgainToContinue(const QString &megabytes)
{
    return QStringLiteral("\nApasă din nou „Descarcă Modpack Zelvar” ca să continui de la cei ") + megabytes
           + QStringLiteral(" MB deja descărcați.");
}
inline QString pressAgainToExtract(const QString &megabytes)
{
    return QStringLiteral("\nApasă din nou „Descarcă Modpack Zelvar”: cei ") + megabytes
           + QStringLiteral(" MB deja descărcați se dezarhivează fără altă descărcare.");
}
inline const QString BrokenArchiveRemoved = QStringLiteral(
    "\nArhiva descărcată era deteriorată și a fost ștearsă: apasă „Descarcă Modpack Zelvar” ca s-o descarci din nou.");
inline const QString ArchiveAlreadyDownloaded = QStringLiteral("Arhiva este deja descărcată. Trec la dezarhivare…");
inline const QString DownloadStartsOver =
    QStringLiteral("Arhiva de pe server s-a schimbat: descărcarea a reînceput de la zero.");
inline const QString ClientNotFound = QStringLiteral("SAMP executable not found at: ");
inline const QString DrawingFailed = QStringLiteral("Fereastra programului nu poate fi desenată pe acest calculator.\n\n");
inline const QString NeedsDesktop = QStringLiteral("The folder dialog needs a desktop session");
// The failure banner's last line, a press on which copies the run's details (an extension).
inline const QString CopyDetails = QStringLiteral("Copiază detaliile pentru ajutor");
inline const QString DetailsCopied = QStringLiteral("Detaliile au fost copiate: lipește-le în mesajul către echipă.");
inline QString moreLines(int count)
{
    return count == 1 ? QStringLiteral("… (încă un rând)") : QStringLiteral("… (încă %1 rânduri)").arg(count);
}

// The texts the screen's QML reads, by the name it reads them under (Texts.<name>).
struct ScreenText {
    const char *name;
    const QString &text;
};
inline const ScreenText ScreenTexts[] = {
    {"windowTitle", WindowTitle},
    {"chooseFolder", ChooseFolder},
    {"selectedLocationLabel", SelectedLocationLabel},
    {"downloadHint", DownloadHint},
    {"downloadButton", DownloadButton},
    {"chooseFolderHelp", ChooseFolderHelp},
    {"chooseFolderFirst", ChooseFolderFirst},
    {"downloadingTitle", DownloadingTitle},
    {"extractingTitle", ExtractingTitle},
    {"openClientButton", OpenClientButton},
    {"openClientButtonLead", OpenClientButtonLead},
    {"openClientButtonName", OpenClientButtonName},
    {"closeButton", CloseButton},
    {"folderMark", FolderMark},
    {"copyDetails", CopyDetails},
    {"detailsCopied", DetailsCopied},
};

} // namespace texts
