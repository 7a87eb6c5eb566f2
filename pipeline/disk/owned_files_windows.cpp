#include "pipeline/disk/owned_files.h"

#include "pipeline/common/texts.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

namespace owned_files {

namespace {

// The long form of an absolute path (\\?\C:\... or \\?\UNC\server\share\...), so that folders
// deeper than 260 characters work as they do for Qt's own calls.
std::wstring longPath(const QString &path)
{
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir(path).absolutePath()));
    if (native.startsWith(QLatin1String("\\\\?\\")))
        return native.toStdWString();
    if (native.startsWith(QLatin1String("\\\\")))
        return (QStringLiteral("\\\\?\\UNC\\") + native.mid(2)).toStdWString();
    return (QStringLiteral("\\\\?\\") + native).toStdWString();
}

QString reason(DWORD error)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString out = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(error);
    LocalFree(text);
    return out;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(m_handle);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }
    HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

private:
    HANDLE m_handle;
};

Identity identityOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    return QStringLiteral("%1:%2").arg(info.dwVolumeSerialNumber).arg((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

// The folder, held open while a file in it is opened: it is not a junction or link, and, shared
// for reading and writing but not for deletion, it cannot be renamed or replaced meanwhile.
Handle openFolder(const QString &folder, QString *error)
{
    Handle dir(CreateFileW(longPath(folder).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!dir.valid() || !GetFileInformationByHandle(dir.get(), &info)) {
        if (error)
            *error = reason(GetLastError());
        return Handle(INVALID_HANDLE_VALUE);
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error)
            *error = texts::AJunctionNotOurs;
        return Handle(INVALID_HANDLE_VALUE);
    }
    return Handle(dir.release());
}

std::wstring entryPath(const QString &folder, const QString &name)
{
    return longPath(QDir(folder).filePath(name));
}

} // namespace

Opened openForWriting(const QString &folder, const QString &name, Mode mode)
{
    QString error;
    const Handle dir = openFolder(folder, &error);
    if (!dir.valid())
        return {-1, {}, error};
    // Shared for writing with the installer's own other handles: an archive fetched in pieces is
    // written through one handle a connection (a second installer is kept out by the lock).
    Handle file(CreateFileW(entryPath(folder, name).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            mode == Mode::CreateNew ? CREATE_NEW : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
            return {-1, {}, texts::OthersFileHasThatName};
        return {-1, {}, reason(code)};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
        return {-1, {}, reason(GetLastError())};
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return {-1, {}, texts::NotAPlainFile};
    if (info.nNumberOfLinks != 1)
        return {-1, {}, texts::HardLinked};
    LARGE_INTEGER zero{};
    if (mode == Mode::Truncate && !(SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) && SetEndOfFile(file.get())))
        return {-1, {}, reason(GetLastError())};
    if (mode == Mode::Append && !SetFilePointerEx(file.get(), zero, nullptr, FILE_END))
        return {-1, {}, reason(GetLastError())};
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0)
        return {-1, {}, texts::NotHandedOver};
    file.release();
    return {fd, identityOf(info), {}};
}

std::optional<Identity> plainFile(const QString &folder, const QString &name)
{
    const Handle dir = openFolder(folder, nullptr);
    if (!dir.valid())
        return std::nullopt;
    const Handle file(CreateFileW(entryPath(folder, name).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || info.nNumberOfLinks != 1)
        return std::nullopt;
    return identityOf(info);
}

bool isRealFolder(const QString &path) { return openFolder(path, nullptr).valid(); }

std::optional<QString> removeFile(const QString &folder, const QString &name, const Identity &expected)
{
    QString error;
    const Handle dir = openFolder(folder, &error);
    if (!dir.valid())
        return error;
    // Deleted through its own handle: what is removed is what was checked.
    const Handle file(CreateFileW(entryPath(folder, name).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info))
        return reason(GetLastError());
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        || (!expected.isEmpty() && identityOf(info) != expected))
        return texts::NotTheInstallersFile;
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition))
        return reason(GetLastError());
    return std::nullopt;
}

// A held file is tried again this often, this long apart: about a second in all.
constexpr int RenameTries = 20;
constexpr DWORD RenamePauseMs = 50;

std::optional<QString> writeWhole(const QString &folder, const QString &name, const QByteArray &bytes, bool durable)
{
    const QString temporary = name + QStringLiteral(".new");
    removeFile(folder, temporary); // left by a run cut short
    Opened opened = openForWriting(folder, temporary, Mode::CreateNew);
    if (opened.fd < 0)
        return opened.error;
    // The descriptor owns the handle: it is closed through the descriptor.
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(opened.fd));
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
                    && written == DWORD(bytes.size()) && (!durable || FlushFileBuffers(file));
    const DWORD error = GetLastError();
    closeDescriptor(opened.fd);
    if (!ok) {
        removeFile(folder, temporary);
        return reason(error);
    }
    QString why;
    const Handle dir = openFolder(folder, &why);
    // An antivirus, the indexer or a sync client may hold the old file open for a moment: the
    // rename is tried again for a short while (bounded) before it counts as failed.
    bool moved = false;
    DWORD moveError = ERROR_SUCCESS;
    for (int tries = 0; dir.valid() && !moved && tries < RenameTries; ++tries) {
        if (tries > 0)
            Sleep(RenamePauseMs);
        moved = MoveFileExW(entryPath(folder, temporary).c_str(), entryPath(folder, name).c_str(),
                            MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0));
        moveError = moved ? ERROR_SUCCESS : GetLastError();
        if (moveError != ERROR_SHARING_VIOLATION && moveError != ERROR_ACCESS_DENIED && moveError != ERROR_LOCK_VIOLATION)
            break;
    }
    if (!moved) {
        if (why.isEmpty())
            why = reason(moveError);
        removeFile(folder, temporary);
        return why;
    }
    return std::nullopt;
}

std::optional<QString> flushData(int fd)
{
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))))
        return reason(GetLastError());
    return std::nullopt;
}

qint64 sizeOf(int fd)
{
    LARGE_INTEGER size{};
    return GetFileSizeEx(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &size) ? qint64(size.QuadPart) : -1;
}

void closeDescriptor(int fd)
{
    _close(fd);
}

void allowHoles(int fd)
{
    // Best effort: without it the file is still written right, only with the zeros first.
    DWORD returned = 0;
    DeviceIoControl(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                    nullptr);
}

} // namespace owned_files
