#pragma once
// What the archive's listing says is in it, and whether each of its files is on disk after 7-Zip
// ended well: an antivirus may take a file away as it is written, or moments later, while 7-Zip
// still reports success.
#include <QList>
#include <QString>

namespace extracted_files {

struct ListedFile {
    QString path;    // inside the archive, with '/' between its parts
    qint64 size = 0; // unpacked
    bool link = false;
};

struct MissingFile {
    QString path;          // as listed
    qint64 listedSize = 0;
    qint64 foundSize = -1; // -1: not there at all; else shorter than listed
};

// The files of a technical listing (`l -slt`), folders and deletions aside. Entries whose path
// leaves the install folder (absolute, or with "..") are not taken: 7-Zip does not write them
// where they say.
QList<ListedFile> read(const QString &listing);

// Every listed file that is not in `installFolder`, or is shorter than listed. Reads directory
// entries only.
QList<MissingFile> notOnDisk(const QString &installFolder, const QList<ListedFile> &files);

// Both checks together: a file missing in either, the later check's findings first.
QList<MissingFile> merged(const QList<MissingFile> &first, const QList<MissingFile> &second);

} // namespace extracted_files
