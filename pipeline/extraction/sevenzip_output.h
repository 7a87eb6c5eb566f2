#pragma once
// Reads 7-Zip's progress output one chunk at a time, as it comes from the pipe.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <optional>

struct ExtractionReport {
    double fraction = 0.0; // the percentage over 100, unbounded
    QString status;        // "Extracting: " + [file " - "] + n "%"
};

class SevenZipProgressReader {
public:
    // The first percentage of the chunk makes a report that names the file seen in an
    // earlier chunk; then the chunk's first "- name" becomes the current file.
    std::optional<ExtractionReport> handleChunk(const QString &chunk);
    const QString &currentFile() const { return m_currentFile; }

private:
    QString m_currentFile;
};

// What a program says, in bounded memory however much it says: its first and last `keep` bytes,
// and how many were left out between them.
class OutputEnds {
public:
    explicit OutputEnds(qsizetype keep = 8 * 1024) : m_keep(keep) {}

    void add(const QByteArray &bytes);
    void clear();
    qint64 total() const { return m_total; }
    // The first bytes, a line that says how many were left out, and the last ones.
    QByteArray bytes() const;

private:
    qsizetype m_keep;
    qint64 m_total = 0;
    QByteArray m_head;
    QByteArray m_tail;
};
