#pragma once
// What the tests look at in /proc: whether a child is gone, whether a file is still open here.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Reaped, or a zombie about to be: either way the process does no more work.
inline bool processIsGone(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = status.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

// Whether this process still holds `path` open.
inline bool isOpenHere(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}
