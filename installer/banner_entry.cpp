#include "installer/banner_entry.h"

#include "pipeline/common/texts.h"

#include <QFont>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextLayout>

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

namespace {

// How a paragraph is drawn at that width: the lines it takes, and where each ends in the text.
QList<int> lineEnds(const QString &paragraph, qreal width, const QFont &font)
{
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<int> ends;
    layout.beginLayout();
    for (int guard = 0; guard < 10000; ++guard) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ends << line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (ends.isEmpty())
        ends << 0; // an empty line still takes one
    return ends;
}

// The lines a count of left-out lines stands for ("… (încă 3 rânduri)"), or 1 for any other line.
int countedLines(const QString &line)
{
    if (line == texts::moreLines(1))
        return 1;
    static const QString before = texts::moreLines(2).section(QLatin1Char('2'), 0, 0);
    static const QString after = texts::moreLines(2).section(QLatin1Char('2'), 1);
    if (!line.startsWith(before) || !line.endsWith(after))
        return 1;
    bool number = false;
    const int count = line.mid(before.size(), line.size() - before.size() - after.size()).toInt(&number);
    return number && count > 0 ? count : 1;
}

} // namespace

QString BannerEntry::fittedText(qreal width, int maxLines, int pixelSize) const
{
    if (width <= 0 || maxLines <= 0)
        return message;
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    const QStringList paragraphs = message.split(QLatin1Char('\n'));
    QList<QList<int>> drawn;
    int total = 0;
    for (const QString &paragraph : paragraphs) {
        drawn << lineEnds(paragraph, width, font);
        total += int(drawn.constLast().size());
    }
    if (total <= maxLines)
        return message;
    // The last line says what to do next: kept whole when it leaves room, as the count is kept.
    maxLines = std::max(maxLines, 3);
    const bool keepLast = paragraphs.size() > 1 && drawn.constLast().size() <= maxLines - 1;
    int budget = maxLines - 1 - (keepLast ? int(drawn.constLast().size()) : 0);
    const qsizetype candidates = paragraphs.size() - (keepLast ? 1 : 0);
    QStringList kept;
    qsizetype whole = 0;
    bool partial = false;
    for (; whole < candidates; ++whole) {
        const int lines = int(drawn[whole].size());
        if (lines > budget) {
            // A first paragraph too long on its own: as many of its lines as there is room for.
            if (kept.isEmpty() && budget > 0) {
                kept << paragraphs[whole].left(drawn[whole][budget - 1]).trimmed() + QChar(0x2026);
                partial = true;
            }
            break;
        }
        kept << paragraphs[whole];
        budget -= lines;
    }
    // Lines left out: a count already in the message (from the cut to its first lines) adds up.
    int leftOut = 0;
    for (qsizetype i = whole + (partial ? 1 : 0); i < candidates; ++i)
        leftOut += countedLines(paragraphs[i]);
    if (leftOut > 0)
        kept << texts::moreLines(leftOut);
    if (keepLast)
        kept << paragraphs.constLast();
    return kept.join(QLatin1Char('\n'));
}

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
