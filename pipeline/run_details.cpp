/*
 * Keeps the latest log lines of the run in memory. Once install has run, Qt hands each message to
 * handle, which sends those of the "zelvar." categories to add and the others to the handler that
 * was there before. One mutex guards the lines and their byte count, so threads may log while
 * another reads.
 */
#include "pipeline/run_details.h"

#include <QDateTime>
#include <QStringList>

#include <deque>
#include <mutex>

Q_LOGGING_CATEGORY(lcDownload, "zelvar.download", QtDebugMsg)
Q_LOGGING_CATEGORY(lcLookup, "zelvar.lookup", QtDebugMsg)
Q_LOGGING_CATEGORY(lcExtract, "zelvar.extract", QtDebugMsg)
Q_LOGGING_CATEGORY(lcProxy, "zelvar.proxy", QtDebugMsg)
Q_LOGGING_CATEGORY(lcRun, "zelvar.run", QtDebugMsg)
Q_LOGGING_CATEGORY(lcUi, "zelvar.ui", QtDebugMsg)

namespace run_details {

namespace {

struct Buffer {
    std::mutex mutex;
    std::deque<QString> lines;
    qsizetype bytes = 0;
};

Buffer &buffer()
{
    // Built at the first use, so a message logged early in startup already finds it.
    static Buffer instance;
    return instance;
}

QtMessageHandler previous = nullptr;

void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "";
    if (qstrncmp(category, "zelvar.", 7) != 0) {
        if (previous)
            previous(type, context, message);
        return;
    }
    add(QString::fromLatin1(category + 7) + QStringLiteral(": ") + message);
}

} // namespace

// To be called once: after a second call `previous` would be handle itself, and a message of
// another category would recurse without end.
void install() { previous = qInstallMessageHandler(handle); }

void add(const QString &line)
{
    const QString stamped = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss.zzz ")) + line;
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    b.lines.push_back(stamped);
    // A stamped line of 20 characters counts as 42 bytes. The loop below must subtract by the same
    // formula, or the count drifts.
    b.bytes += (stamped.size() + 1) * 2; // UTF-16, with its line end
    while (!b.lines.empty() && (int(b.lines.size()) > MaxLines || b.bytes > MaxBytes)) {
        b.bytes -= (b.lines.front().size() + 1) * 2;
        b.lines.pop_front();
    }
}

QString text()
{
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    QStringList all(b.lines.begin(), b.lines.end());
    return all.join(QLatin1Char('\n'));
}

void clear()
{
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    b.lines.clear();
    b.bytes = 0;
}

int lineCount()
{
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    return int(b.lines.size());
}

} // namespace run_details
