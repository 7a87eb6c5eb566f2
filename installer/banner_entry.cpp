#include "installer/banner_entry.h"

#include <QRegularExpression>

BannerEntry::BannerEntry(const QString &text, const QColor &background, QObject *parent)
    : QObject(parent), message(text), color(background)
{
    pathLayout = text.isEmpty() || text.contains(QStringLiteral("locația:"));
    if (!pathLayout)
        return;
    // The path follows "locația: " up to the next line feed or the very end; like an
    // ECMAScript ".", it stops at any line terminator.
    static const QRegularExpression pathPattern(
        QStringLiteral("(?<=locația: )[^\\n\\r\\x{2028}\\x{2029}]*?(?=\\n|\\z)"));
    const auto match = pathPattern.match(text);
    path = match.hasMatch() ? match.captured(0) : QString();
    if (path.isEmpty()) {
        textBefore = text;
        return;
    }
    const QStringList pieces = text.split(path);
    textBefore = pieces.value(0);
    textAfter = pieces.size() > 1 ? pieces.at(1).trimmed() : QString();
}
