/*
 * Turns a failure's fields into words: text gives the bare message, banner the full line for the
 * user, and kindName a short fixed label. banner builds on text, adding a lead chosen by step and
 * a closing hint chosen by archive. None of them changes the failure.
 */
#include "pipeline/common/failure.h"

#include "pipeline/common/size_format.h"
#include "pipeline/common/texts.h"

QString Failure::text() const
{
    // Only Raised and Http add a prefix; Plain leaves the switch and returns detail unchanged.
    switch (form) {
    case Form::Raised:
        return texts::RaisedPrefix + detail;
    case Form::Http:
        return texts::HttpPrefix + detail;
    case Form::Plain:
        break;
    }
    return detail;
}

QString Failure::banner() const
{
    // Another installer at work is no fault; what the folder dialog, the share page and the start
    // of the client say has its own lead.
    if (kind == Kind::AnotherInstaller)
        return text();
    // Folder dialog, lookup and launch failures return here, so they never carry the archive hint
    // below. Run, Download and Extraction go on to the common lead.
    switch (step) {
    case Step::FolderDialog:
        return texts::SelectionErrorPrefix + text();
    case Step::Lookup:
        return texts::LookupErrorPrefix + text();
    case Step::Launch:
        return text();
    case Step::Run:
    case Step::Download:
    case Step::Extraction:
        break;
    }
    QString shown = texts::ErrorPrefix;
    // The extraction lead goes after ErrorPrefix and before the message, so the order of these
    // appends is the order on screen.
    if (step == Step::Extraction)
        shown += texts::RaisedPrefix + texts::ExtractionErrorPrefix;
    shown += text();
    // What is on disk is not lost: the next press goes on from it, and says so once.
    const QString megabytes = formatFixed(archiveBytes / (1024.0 * 1024.0), 1);
    // The size appears only for Partial and Whole: 1572864 bytes is 1572864 / 1048576 = 1.5.
    // RemovedBroken has its own sentence without a size, and None adds nothing.
    switch (archive) {
    case Archive::Partial:
        return shown + texts::pressAgainToContinue(megabytes);
    case Archive::Whole:
        return shown + texts::pressAgainToExtract(megabytes);
    case Archive::RemovedBroken:
        return shown + texts::BrokenArchiveRemoved;
    case Archive::None:
        break;
    }
    return shown;
}

const char *Failure::kindName() const
{
    // With no default case, a compiler can warn when a new Kind is left out; such a value would
    // give "unknown". The results are string literals, so callers must not free them.
    switch (kind) {
    case Kind::PageNotLoaded: return "page not loaded";
    case Kind::LinkNotFound: return "link not found";
    case Kind::FileRemoved: return "file removed";
    case Kind::NeedsBrowser: return "needs a browser";
    case Kind::BotCheck: return "bot check";
    case Kind::HostBusy: return "host busy";
    case Kind::Connection: return "connection";
    case Kind::HttpStatus: return "http status";
    case Kind::BadAnswer: return "bad answer";
    case Kind::Folder: return "folder";
    case Kind::NotInstallersFile: return "not the installer's file";
    case Kind::Disk: return "disk";
    case Kind::Lock: return "lock";
    case Kind::AnotherInstaller: return "another installer";
    case Kind::SevenZip: return "7-zip";
    case Kind::ArchiveBroken: return "archive broken";
    case Kind::PasswordProtected: return "password protected";
    case Kind::Incomplete: return "incomplete archive";
    case Kind::ClientMissing: return "client missing";
    case Kind::Launch: return "launch";
    case Kind::FolderDialog: return "folder dialog";
    }
    return "unknown";
}
