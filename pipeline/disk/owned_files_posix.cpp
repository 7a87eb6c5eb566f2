/*
 * Opens, checks, replaces and removes files relative to an open folder descriptor. Operations on a
 * named file first go through openFolder(), which refuses a link, and then reach the entry from
 * that descriptor, so renaming the folder meanwhile does not change which one is used.
 * writeWhole() combines removeFile() and openForWriting() and finishes with a rename. Descriptor
 * closes what it holds on each return path; openForWriting() alone lets one out, and its caller
 * must then close it.
 */
#include "pipeline/disk/owned_files.h"

#include "pipeline/common/texts.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace owned_files {

namespace {

QString reason(int error)
{
    // Opening a link with O_NOFOLLOW gives ELOOP, or ENOTDIR when O_DIRECTORY is asked for as
    // well. An ordinary file in the folder's place also gives ENOTDIR and so gets the same text.
    if (error == ELOOP || error == ENOTDIR)
        return texts::ALinkNotOurs;
    return QString::fromLocal8Bit(std::strerror(error));
}

Identity identityOf(const struct stat &info)
{
    // An inode number is unique only within its device, so both are joined: device 2049 and inode
    // 77 give "2049:77".
    return QStringLiteral("%1:%2").arg(quint64(info.st_dev)).arg(quint64(info.st_ino));
}

// The folder, opened only if it is a real folder.
int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Sole owner of a descriptor, where a negative value means none. Copying is disabled because a
// second close of the same number could hit a descriptor opened since by another thread.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

Opened openForWriting(const QString &folder, const QString &name, Mode mode)
{
    const Descriptor dir(openFolder(folder));
    if (dir.get() < 0)
        return {-1, {}, reason(errno)};
    // Not O_TRUNC: a file with other names is refused before a byte of it changes. Not blocking
    // on a FIFO planted there.
    int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST. The other modes
    // leave out O_CREAT, so a missing file is an error for them.
    if (mode == Mode::CreateNew)
        flags |= O_CREAT | O_EXCL;
    Descriptor file(::openat(dir.get(), QFile::encodeName(name).constData(), flags, 0644));
    if (file.get() < 0) {
        const int error = errno;
        if (error == EEXIST)
            return {-1, {}, texts::OthersFileHasThatName};
        return {-1, {}, reason(error)};
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return {-1, {}, reason(errno)};
    if (!S_ISREG(info.st_mode))
        return {-1, {}, texts::NotAPlainFile};
    // A count of 2 or more means another name shares these bytes; 0 means the name was removed
    // after the open.
    if (info.st_nlink != 1)
        return {-1, {}, texts::HardLinked};
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    if (mode == Mode::Truncate && ::ftruncate(file.get(), 0) != 0)
        return {-1, {}, reason(errno)};
    // Moves to the end once, without O_APPEND, so the offset can still be changed later.
    if (mode == Mode::Append && ::lseek(file.get(), 0, SEEK_END) < 0)
        return {-1, {}, reason(errno)};
    // Without release() the destructor would close the descriptor just as it is handed to the
    // caller.
    return {file.release(), identityOf(info), {}};
}

std::optional<Identity> plainFile(const QString &folder, const QString &name)
{
    const Descriptor dir(openFolder(folder));
    struct stat info {};
    // With AT_SYMLINK_NOFOLLOW a link is described as itself, so it fails the S_ISREG test instead
    // of passing as its target.
    if (dir.get() < 0 || ::fstatat(dir.get(), QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(info.st_mode) || info.st_nlink != 1)
        return std::nullopt;
    return identityOf(info);
}

bool isRealFolder(const QString &path)
{
    const Descriptor dir(openFolder(path));
    return dir.get() >= 0;
}

std::optional<QString> removeFile(const QString &folder, const QString &name, const Identity &expected)
{
    const Descriptor dir(openFolder(folder));
    if (dir.get() < 0)
        return reason(errno);
    const QByteArray entry = QFile::encodeName(name);
    struct stat info {};
    if (::fstatat(dir.get(), entry.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return reason(errno);
    // Unlike plainFile(), the link count is not tested: unlinking takes away this name and leaves
    // the others intact.
    if (!S_ISREG(info.st_mode) || (!expected.isEmpty() && identityOf(info) != expected))
        return texts::NotTheInstallersFile;
    if (::unlinkat(dir.get(), entry.constData(), 0) != 0)
        return reason(errno);
    return std::nullopt;
}

std::optional<QString> writeWhole(const QString &folder, const QString &name, const QByteArray &bytes, bool durable)
{
    const QString temporary = name + QStringLiteral(".new");
    removeFile(folder, temporary); // left by a run cut short
    Opened opened = openForWriting(folder, temporary, Mode::CreateNew);
    if (opened.fd < 0)
        return opened.error;
    const Descriptor file(opened.fd);
    qint64 done = 0;
    // A write may take fewer bytes than offered: if 4 of 10 are accepted, the next round offers
    // the 6 from offset 4. Empty input skips the loop and yields an empty file.
    while (done < bytes.size()) {
        const ssize_t written = ::write(file.get(), bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // The reason is read before removeFile(), whose own system calls may overwrite errno.
            // A write of zero bytes counts as a full disk, which keeps the loop from spinning.
            const QString why = written < 0 ? reason(errno) : texts::NoSpaceLeft;
            removeFile(folder, temporary);
            return why;
        }
        done += written;
    }
    if (durable && ::fsync(file.get()) != 0) {
        const QString why = reason(errno);
        removeFile(folder, temporary);
        return why;
    }
    const Descriptor dir(openFolder(folder));
    // Both names are relative to one folder descriptor, so the rename stays within a single folder
    // and replaces the old file in one step.
    if (dir.get() < 0 || ::renameat(dir.get(), QFile::encodeName(temporary).constData(), dir.get(),
                                    QFile::encodeName(name).constData()) != 0) {
        const QString why = reason(errno);
        removeFile(folder, temporary);
        return why;
    }
    return std::nullopt;
}

std::optional<QString> flushData(int fd)
{
    int result = 0;
    // A signal can interrupt the flush before it finishes, so EINTR repeats it instead of being
    // reported.
    do
        result = ::fdatasync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0 ? std::nullopt : std::optional<QString>(reason(errno));
}

qint64 sizeOf(int fd)
{
    // Asking fstat leaves the file offset alone, which seeking to the end would move.
    struct stat status{};
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

void closeDescriptor(int fd)
{
    ::close(fd);
}

void allowHoles(int) {} // the file systems here leave unwritten ranges as holes by themselves

} // namespace owned_files
