#pragma once
// Reads 7-Zip's progress output one chunk at a time, as it comes from the pipe.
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
