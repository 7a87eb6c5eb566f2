#pragma once
// What the archive's listing says is in it, and whether each of its files is on disk after 7-Zip
// ended well: an antivirus may take a file away as it is written, or moments later, while 7-Zip
// still reports success.
#include "pipeline/disk/host_paths.h"

#include <QList>
#include <QString>

#include <optional>

namespace extracted_files {

struct ListedFile {
    QString path;    // as 7-Zip writes it on this system, with '/' between its parts
    qint64 size = 0; // unpacked
    bool link = false;
    QString listed;  // as the listing names it, where 7-Zip writes another name (else empty)
};

struct MissingFile {
    QString path;          // as listed (the name the archive gives it)
    qint64 listedSize = 0;
    qint64 foundSize = -1; // -1: not there at all; else shorter than listed
};

// The files of a technical listing (`l -slt`), folders and deletions aside. Entries whose path
// leaves the install folder (absolute, or with "..") are not taken: 7-Zip does not write them
// where they say. With Windows' rules each name is the one 7-Zip writes there (writtenName), and
// two entries whose names differ only in case are one file, the later one, as on disk.
QList<ListedFile> read(const QString &listing, paths::Style style = paths::hostStyle());

// The name 7-Zip gives one part of an archive's path on a system with these rules. On Windows, as
// the shipped 7za.exe writes them (tests/windows/sevenzip_names.sh shows it): characters Windows
// forbids in names (control characters and : * ? " < > |) become '_', so do the dots and spaces
// that end a name, and a device's name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, alone or before a dot)
// gets a '_' in front. Elsewhere the name as it is.
QString writtenName(const QString &part, paths::Style style);

// The first listed path with a part too long for the system's file names (Windows: 255
// characters; elsewhere 255 bytes of UTF-8): 7-Zip cannot write it.
std::optional<QString> nameTooLong(const QList<ListedFile> &files, paths::Style style = paths::hostStyle());

// Every listed file that is not in `installFolder`, or is shorter than listed. Reads directory
// entries only.
QList<MissingFile> notOnDisk(const QString &installFolder, const QList<ListedFile> &files);

// Both checks together: a file missing in either, the later check's findings first.
QList<MissingFile> merged(const QList<MissingFile> &first, const QList<MissingFile> &second);

} // namespace extracted_files
