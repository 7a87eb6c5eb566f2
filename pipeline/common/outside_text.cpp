#include "pipeline/common/outside_text.h"

namespace outside {

namespace {

bool isHidden(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)          // C0 and C1 controls, DEL
           || c == 0x061C || c == 0x200E || c == 0x200F     // direction marks
           || (c >= 0x202A && c <= 0x202E)                  // embeddings and overrides
           || (c >= 0x2066 && c <= 0x2069)                  // isolates
           || c == 0x2028 || c == 0x2029 || c == 0xFEFF;    // line and paragraph separators, BOM
}

} // namespace

QString shown(const QString &text, qsizetype maxLength)
{
    QString out;
    out.reserve(std::min(text.size(), maxLength) + 8);
    qsizetype shownCharacters = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (shownCharacters >= maxLength) {
            out += QChar(0x2026);
            break;
        }
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate() || isHidden(c.unicode())) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper().replace(
                QStringLiteral("\\U"), QStringLiteral("\\u"));
        } else {
            out += c;
        }
        ++shownCharacters;
    }
    return out;
}

QString shown(const QByteArray &utf8, qsizetype maxLength) { return shown(QString::fromUtf8(utf8), maxLength); }

} // namespace outside
