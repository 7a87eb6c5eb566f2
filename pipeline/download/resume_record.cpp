#include "pipeline/download/resume_record.h"

#include "pipeline/common/invariant.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Validator = QStringLiteral("validator");
const QString Total = QStringLiteral("total");
const QString File = QStringLiteral("file");
const QString Done = QStringLiteral("done");
const QString Version = QStringLiteral("version");
// 1: no "version" field (records of earlier installers, read as they are); 2: ranges only ever
// name bytes flushed to the disk.
constexpr int FormatVersion = 2;

// "first-last,first-last": the spans in order, none overlapping, within a known total.
std::optional<QList<ByteSpan>> readSpans(const QString &text, qint64 total)
{
    QList<ByteSpan> spans;
    if (text.isEmpty())
        return spans;
    qint64 after = 0;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        bool firstOk = false, lastOk = false;
        const qint64 first = item.left(dash).toLongLong(&firstOk);
        const qint64 last = item.mid(dash + 1).toLongLong(&lastOk);
        if (dash <= 0 || !firstOk || !lastOk || first < after || last < first || total <= 0 || last >= total)
            return std::nullopt;
        spans.append({first, last + 1});
        after = last + 1;
    }
    return spans;
}

} // namespace

QString ResumeRecord::pathFor(const QString &archivePath) { return archivePath + QStringLiteral(".resume"); }

std::optional<ResumeRecord> ResumeRecord::read(const QString &archivePath)
{
    const QFileInfo info(pathFor(archivePath));
    if (!owned_files::plainFile(info.absolutePath(), info.fileName()))
        return std::nullopt;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Small by its making: a bigger file is not one of ours, and is not read whole.
    const QByteArray bytes = file.read(65536);
    if (!file.atEnd())
        return std::nullopt;
    const QJsonObject fields = QJsonDocument::fromJson(bytes).object();
    if (!fields.value(Total).isString() || !fields.value(Validator).isString())
        return std::nullopt;
    ResumeRecord record;
    record.version = fields.contains(Version) ? fields.value(Version).toInt(0) : 1;
    if (record.version < 1)
        return std::nullopt;
    bool number = false;
    record.total = fields.value(Total).toString().toLongLong(&number);
    if (!number)
        return std::nullopt;
    record.validator = fields.value(Validator).toString().toLatin1();
    record.file = fields.value(File).toString();
    if (fields.contains(Done)) {
        record.done = readSpans(fields.value(Done).toString(), record.total);
        if (!record.done)
            return std::nullopt;
    }
    return record;
}

std::optional<QString> ResumeRecord::write(const QString &archivePath, bool durable) const
{
    // Whole or not at all: a power loss leaves the old record or the new one.
    const QFileInfo info(pathFor(archivePath));
    QJsonObject fields{{Version, FormatVersion}, {Validator, QString::fromLatin1(validator)}, {Total, QString::number(total)}, {File, file}};
    if (done) {
        QStringList spans;
        for (qsizetype i = 0; i < done->size(); ++i) {
            const ByteSpan &span = done->at(i);
            // In order, apart and inside the archive, as the table hands them.
            ZELVAR_INVARIANT(0 <= span.first && span.first < span.end && (total < 0 || span.end <= total)
                             && (i == 0 || done->at(i - 1).end < span.first));
            spans << QString::number(span.first) + QLatin1Char('-') + QString::number(span.end - 1);
        }
        fields.insert(Done, spans.join(QLatin1Char(',')));
    }
    return owned_files::writeWhole(info.absolutePath(), info.fileName(), QJsonDocument(fields).toJson(QJsonDocument::Compact),
                                   durable);
}

void ResumeRecord::remove(const QString &archivePath)
{
    const QFileInfo info(pathFor(archivePath));
    owned_files::removeFile(info.absolutePath(), info.fileName());
}
