#pragma once
// The path rules of the system the installer runs on, as QString helpers.
#include "pipeline/path_rules.h"

#include <QString>
#include <QStringList>

namespace paths {

Style hostStyle(); // chosen by the build: Windows rules on Windows, POSIX elsewhere

inline QString hostJoin(const QString &first, const QString &second)
{
    return QString::fromStdU16String(join(first.toStdU16String(), second.toStdU16String(), hostStyle()));
}

inline QStringList hostSplit(const QString &path)
{
    QStringList out;
    for (const auto &part : split(path.toStdU16String(), hostStyle()))
        out << QString::fromStdU16String(part);
    return out;
}

inline QString lastComponentOf(const QString &path)
{
    return QString::fromStdU16String(lastComponent(path.toStdU16String()));
}

} // namespace paths
