#pragma once
// What a player can hand over when an install fails, without a log file: every message of the
// program's logging categories goes into a bounded buffer in memory (the last lines up to a count
// and a size), never to a file, and a press in the failure banner copies it to the clipboard.
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDownload)
Q_DECLARE_LOGGING_CATEGORY(lcLookup)
Q_DECLARE_LOGGING_CATEGORY(lcExtract)
Q_DECLARE_LOGGING_CATEGORY(lcProxy)
Q_DECLARE_LOGGING_CATEGORY(lcRun)
Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace run_details {

constexpr int MaxLines = 2000;
constexpr qsizetype MaxBytes = 256 * 1024;
constexpr qsizetype MaxLineLength = 16 * 1024; // a longer line is cut, with "…"
constexpr int StartLines = 8;                    // the run's first lines are always kept

// Takes the program's messages (zelvar.* categories, every level) into the buffer instead of
// standard output; other messages go where they went. Call once, early.
void install();

// Thread-safe.
void add(const QString &line);
QString text();
void clear();
int lineCount();

} // namespace run_details
