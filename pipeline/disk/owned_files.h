#pragma once
// Files and folders the installer writes and removes, opened without following links: a link,
// junction or other reparse point in the place of the downloads folder or the archive (planted
// before or after the checks) is never written through or removed through, and a file with other
// names (a hard link) is never written. Checks are made on the opened handle, not on the path.
#include <QString>

#include <optional>

namespace owned_files {

enum class Mode {
    CreateNew, // the file must not exist yet
    Truncate,  // an existing file, emptied
    Append,    // an existing file, written at its end
    Existing,  // an existing file, written where the writer seeks to (one range of it)
};

// Who a file is, on its volume: the same text for the same file under any name; empty unknown.
using Identity = QString;

struct Opened {
    int fd = -1;       // a C runtime descriptor (QFile::open(int, ...)); -1 when refused
    Identity identity; // of the opened file
    QString error;     // why not, in the system's words or ours
};

// Opens `name` inside `folder` for writing. The folder must be a real folder, the file a plain
// file with no other name.
Opened openForWriting(const QString &folder, const QString &name, Mode mode);

// The identity of the plain file `name` in the real folder `folder`; none when it is anything else
// (absent, a link, a folder, a file with other names).
std::optional<Identity> plainFile(const QString &folder, const QString &name);

// Whether `path` is a folder and not a link or junction to one.
bool isRealFolder(const QString &path);

// Removes `name` from the real folder `folder` when it is the plain file `expected` (any plain
// file when `expected` is empty); the reason when it was not removed.
std::optional<QString> removeFile(const QString &folder, const QString &name, const Identity &expected = {});

// Writes `bytes` as the file `name` in the real folder `folder`, whole or not at all: a new file
// beside it, then renamed over it (a link in its place is replaced, never written through). Durable:
// flushed to disk before the rename, so that a power loss too leaves the old file or the new one;
// else only a process that ends at any moment does. The reason when it was not written.
std::optional<QString> writeWhole(const QString &folder, const QString &name, const QByteArray &bytes,
                                  bool durable = true);

// The data written through `fd` (by any descriptor of the file) is on the disk when this returns
// without a reason: fdatasync, FlushFileBuffers on Windows.
std::optional<QString> flushData(int fd);

// The size of the file open as `fd`; -1 when it cannot be read.
qint64 sizeOf(int fd);

// Closes a descriptor that openForWriting() gave and nothing took over.
void closeDescriptor(int fd);

// Lets the file written through `fd` have holes, for a file written at several places at once:
// on NTFS a write far past the written part would otherwise first fill the gap with zeros.
void allowHoles(int fd);

} // namespace owned_files
