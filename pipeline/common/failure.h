#pragma once
// A failure of a step or of the run, typed: what failed (its kind), the words that say it, where
// it happened and what is left of the archive. Its texts are composed in texts.h from these alone.
#include <QString>
#include <QtGlobal>

#include <variant>

struct Failure {
    enum class Kind : quint8 {
        // The share page.
        PageNotLoaded, // no page, a failing status, too large or not valid in its charset
        LinkNotFound,
        FileRemoved,  // the host's error page: removed, blocked, private
        NeedsBrowser, // a captcha, a password or a malware advisory: a person must act on the page
        BotCheck,     // the host's bot challenge
        HostBusy,     // unavailable for now, or a wait longer than the installer keeps
        // Any request.
        Connection,  // not made, refused, lost, stalled, TLS, a proxy's refusal, all attempts used
        HttpStatus,  // the server refused the archive
        BadAnswer,   // malformed or empty answer, a link that is no web address
        // The base folder and what is in it.
        Folder,            // a folder that cannot be made or used
        NotInstallersFile, // something of the player's in the archive's place
        Disk,              // no room, not writable, a file too large for the drive
        Lock,              // the lock file cannot be used
        AnotherInstaller,  // a live installer holds the lock: no fault
        // 7-Zip and the archive.
        SevenZip,          // 7-Zip could not be prepared or started, stopped answering or failed
        ArchiveBroken,     // 7-Zip found the archive damaged or no archive: downloading again mends it
        PasswordProtected,
        Incomplete,        // the archive lacked the game or its client
        // After the install, and the folder dialog.
        ClientMissing,
        Launch,
        FolderDialog,
    };
    // How the detail is written: as it is, as a failure the program raised ("Exception: "), or as
    // the download's status failure ("HttpException: ").
    enum class Form : quint8 { Plain, Raised, Http };
    // Where it happened, as far as the banner's words depend on it.
    enum class Step : quint8 { Run, Lookup, Download, Extraction, Launch, FolderDialog };
    // The archive on disk after the failure: what the next press goes on from.
    enum class Archive : quint8 { None, Partial, Whole, RemovedBroken };

    Kind kind = Kind::Connection;
    Form form = Form::Plain;
    QString detail;
    Step step = Step::Run;
    Archive archive = Archive::None;
    qint64 archiveBytes = 0; // the bytes kept, for Partial and Whole

    static Failure plain(Kind kind, const QString &detail) { return {kind, Form::Plain, detail}; }
    static Failure raised(Kind kind, const QString &message) { return {kind, Form::Raised, message}; }
    static Failure http(const QString &message) { return {Kind::HttpStatus, Form::Http, message}; }

    Failure at(Step where) const
    {
        Failure placed = *this;
        placed.step = where;
        return placed;
    }

    // The step's text form, e.g. "Exception: Could not find direct download link".
    QString text() const;
    // The whole banner: the text with what precedes it where it happened and what to do next.
    QString banner() const;
    // A name for the run's details, e.g. "archive broken".
    const char *kindName() const;
};

// A step's answer: its value, or why there is none.
template <typename T>
using OrFailure = std::variant<T, Failure>;
