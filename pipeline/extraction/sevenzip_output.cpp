/*
 * Reads what 7-Zip prints: one class turns chunks of progress text into reports, the other keeps
 * the beginning and end of a long output. The reader remembers only the current file's name
 * between chunks.
 */
#include "pipeline/extraction/sevenzip_output.h"

#include "pipeline/disk/path_rules.h"
#include "pipeline/common/texts.h"

std::optional<ExtractionReport> SevenZipProgressReader::handleChunk(const QString &chunk)
{
    static const QRegularExpression percentPattern(QStringLiteral("([0-9]+)%"));
    // A name ends at any control character: 7-Zip redraws its line with backspaces or a
    // carriage return, and two redraws can arrive in one chunk.
    static const QRegularExpression filePattern(QStringLiteral("- ([^\\x{0}-\\x{1F}\\x{7F}\\x{2028}\\x{2029}]+)"));

    std::optional<ExtractionReport> report;
    const auto percent = percentPattern.match(chunk);
    if (percent.hasMatch()) {
        QString digits = percent.captured(1);
        // "007" becomes "7", while a lone "0" stays.
        while (digits.size() > 1 && digits.front() == QLatin1Char('0'))
            digits.remove(0, 1);
        report = ExtractionReport{digits.toDouble() / 100.0,
                                  texts::ExtractingLead
                                      + (m_currentFile.isEmpty() ? QString() : m_currentFile + QStringLiteral(" - "))
                                      + digits + QLatin1Char('%')};
    }
    const auto file = filePattern.match(chunk);
    if (file.hasMatch())
        m_currentFile = QString::fromStdU16String(paths::lastComponent(file.captured(1).toStdU16String()));
    return report;
}

// Fills the head first and sends the rest to the tail. With `keep` 8, adding 5 and then 6 bytes
// leaves 8 in the head and 3 in the tail.
void OutputEnds::add(const QByteArray &bytes)
{
    m_total += bytes.size();
    qsizetype from = 0;
    if (m_head.size() < m_keep) {
        from = std::min(bytes.size(), m_keep - m_head.size());
        m_head += bytes.left(from);
    }
    if (from == bytes.size())
        return;
    m_tail += QByteArrayView(bytes).sliced(from);
    if (m_tail.size() > 2 * m_keep) // trimmed now and then, not at every chunk
        m_tail = m_tail.right(m_keep);
}

void OutputEnds::clear()
{
    m_total = 0;
    m_head.clear();
    m_tail.clear();
}

// The tail may hold up to twice `keep`, so it is cut here. With 8192 kept, 20480 bytes give 4096
// left out; 10240 bytes are joined without a gap.
QByteArray OutputEnds::bytes() const
{
    const QByteArray tail = m_tail.right(m_keep);
    const qint64 leftOut = m_total - m_head.size() - tail.size();
    if (leftOut <= 0)
        return m_head + tail;
    return m_head + "\n… (" + QByteArray::number(leftOut) + " bytes left out) …\n" + tail;
}
