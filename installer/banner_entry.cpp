#include "installer/banner_entry.h"

#include "pipeline/texts.h"

#include <QRegularExpression>

namespace {
// A banner never covers the window: long texts keep their first lines, count the ones left out
// and keep their last line, where what to do next is said. Blank lines count for nothing.
constexpr int MaxLines = 6;
constexpr int MaxCharacters = 600;

QString fitted(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    while (lines.size() > 1 && lines.constLast().trimmed().isEmpty())
        lines.removeLast();
    qsizetype characters = 0;
    for (const QString &line : std::as_const(lines))
        characters += line.size();
    if (lines.size() <= MaxLines && characters <= MaxCharacters)
        return lines.join(QLatin1Char('\n'));
    lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    const QString last = lines.size() > 1 ? lines.takeLast() : QString();
    const qsizetype lastSize = last.size() <= MaxCharacters / 3 ? last.size() : 0;
    QStringList kept;
    qsizetype used = lastSize;
    for (const QString &line : std::as_const(lines)) {
        if (kept.size() == MaxLines - (lastSize ? 1 : 0) || used + line.size() > MaxCharacters) {
            if (kept.isEmpty()) // one line too long on its own
                kept << line.left(MaxCharacters - lastSize - 1) + QChar(0x2026);
            break;
        }
        kept << line;
        used += line.size();
    }
    const int left = int(lines.size() - kept.size()) + (last.isEmpty() || lastSize ? 0 : 1);
    if (left > 0)
        kept << texts::moreLines(left);
    if (lastSize)
        kept << last;
    return kept.join(QLatin1Char('\n'));
}
} // namespace

BannerEntry::BannerEntry(const QString &text, const QColor &background, QObject *parent)
    : QObject(parent), message(fitted(text)), color(background)
{
    pathLayout = message.isEmpty() || message.contains(texts::PathMarker);
    if (!pathLayout)
        return;
    // The path follows "locația: " up to the next line feed or the very end; like an
    // ECMAScript ".", it stops at any line terminator.
    static const QRegularExpression pathPattern(
        QStringLiteral("(?<=locația: )[^\\n\\r\\x{2028}\\x{2029}]*?(?=\\n|\\z)"));
    const auto match = pathPattern.match(message);
    path = match.hasMatch() ? match.captured(0) : QString();
    if (path.isEmpty()) {
        textBefore = message;
        return;
    }
    const QStringList pieces = message.split(path);
    textBefore = pieces.value(0);
    textAfter = pieces.size() > 1 ? pieces.at(1).trimmed() : QString();
}
