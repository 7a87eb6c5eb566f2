#pragma once
// Real 7z archives made at test time with Debian's 7-Zip.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <map>

namespace archives {

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files (relative path -> content) packed into `archive`; stored without compression
// when `store` is set, so that bytes can be damaged on purpose.
inline bool make(const QString &archive, const std::map<QString, QByteArray> &files, const QString &workFolder,
                 bool store = false, const QStringList &extra = {})
{
    const QString source = workFolder + "/source-" + QFileInfo(archive).baseName();
    QDir(source).removeRecursively();
    for (const auto &[name, bytes] : files) {
        if (!writeFile(source + '/' + name, bytes))
            return false;
        if (bytes.startsWith("#!")) // scripts stay runnable after extraction
            QFile(source + '/' + name).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile::remove(archive);
    QProcess zip;
    zip.setWorkingDirectory(source);
    QStringList args{"a", "-bd", "-y", archive};
    if (store)
        args << "-mx0";
    args << extra << ".";
    zip.start("7zz", args);
    return zip.waitForFinished(120000) && zip.exitCode() == 0;
}

} // namespace archives
