/*
 * Derives what the screen shows from the values passed in and keeps no state, so equal input gives
 * equal output.
 */
#include "installer/display_text.h"

#include "pipeline/download/download_status.h"
#include "pipeline/common/texts.h"

namespace display {

QString formatPath(const QString &path, paths::Style style)
{
    const auto components = paths::split(path.toStdU16String(), style);
    if (components.size() <= 3)
        return path;
    // With "/" as the separator, components a, b, c and d read ".../b/c/d".
    std::vector<std::u16string> lastThree(components.end() - 3, components.end());
    const QChar separator(paths::separator(style));
    return QStringLiteral("...") + separator + QString::fromStdU16String(paths::joinAll(lastThree, style));
}

QString checkLengthPath(const QString &path)
{
    if (path.size() <= 40)
        return path;
    return path.left(3) + QStringLiteral(".../") + QString::fromStdU16String(paths::lastComponent(path.toStdU16String()));
}

QString statusLine(const QString &status, int index)
{
    const QStringList lines = status.split(QLatin1Char('\n'));
    // A status may have fewer lines than the screen asks for; the absent ones read as empty.
    if (index >= lines.size())
        return {};
    return index == 0 ? lines.at(0) : lines.at(index).trimmed();
}

QString percentText(double progress)
{
    return formatFixed(progress * 100.0, 1) + QLatin1Char('%');
}

Card cardFor(bool isDownloading, bool isExtracting, bool runUnderway, const QString &status)
{
    // The run marks come before the status, so a Success text left from an earlier run cannot hide
    // a new one.
    if (isDownloading || isExtracting || runUnderway)
        return Card::Progress;
    if (status == texts::Success)
        return Card::Success;
    return Card::Setup;
}

} // namespace display
