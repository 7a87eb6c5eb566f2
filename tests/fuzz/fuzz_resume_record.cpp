// The record beside a partial archive, as a player's disk may hold it.
#include "pipeline/download/resume_record.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("modpack Zelvar.7z"));
    QFile record(ResumeRecord::pathFor(archive));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    record.write(reinterpret_cast<const char *>(data), qint64(size));
    record.close();
    if (const auto read = ResumeRecord::read(archive); read && read->done) {
        qint64 end = 0;
        for (const ByteSpan &span : *read->done) {
            if (span.first < end || span.end <= span.first || (read->total >= 0 && span.end > read->total))
                __builtin_trap(); // ranges read are in order, apart, and inside the archive
            end = span.end;
        }
    }
    return 0;
}
