#include "pipeline/common/run_details.h"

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
    std::deque<QString> start; // the run's first lines (version, system, folder): always kept
    std::deque<QString> lines; // the rest, the oldest let go first
    qsizetype bytes = 0;
    qint64 leftOut = 0;
};

Buffer &buffer()
{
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

void install() { previous = qInstallMessageHandler(handle); }

void add(const QString &line)
{
    QString stamped = QDateTime::currentDateTimeUtc().toString(QStringLiteral("HH:mm:ss.zzz ")) + line;
    if (stamped.size() > MaxLineLength) // cut, never dropped: a long line must not empty the rest
        stamped = stamped.left(MaxLineLength - 1) + QChar(0x2026);
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    b.bytes += (stamped.size() + 1) * 2; // UTF-16, with its line end
    if (b.start.size() < size_t(StartLines)) {
        b.start.push_back(stamped);
        return;
    }
    b.lines.push_back(stamped);
    // Room is kept for the line that says how many were left out.
    while (b.lines.size() > 1 && (int(b.start.size() + b.lines.size()) >= MaxLines || b.bytes > MaxBytes - 256)) {
        b.bytes -= (b.lines.front().size() + 1) * 2;
        b.lines.pop_front();
        ++b.leftOut;
    }
}

QString text()
{
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    QStringList all(b.start.begin(), b.start.end());
    if (b.leftOut > 0)
        all << QStringLiteral("… %1 lines left out …").arg(b.leftOut);
    all.append(QStringList(b.lines.begin(), b.lines.end()));
    return all.join(QLatin1Char('\n'));
}

void clear()
{
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    b.start.clear();
    b.lines.clear();
    b.bytes = 0;
    b.leftOut = 0;
}

int lineCount()
{
    Buffer &b = buffer();
    std::lock_guard lock(b.mutex);
    return int(b.start.size() + b.lines.size());
}

} // namespace run_details
