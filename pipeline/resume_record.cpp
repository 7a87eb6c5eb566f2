/*
 * Keeps a small JSON file next to an archive, holding a total, a validator and a file name. write
 * replaces it as a whole, and read gives a record only when its checks pass, so a caller sees a
 * full record or none. read, write and remove all get the path from pathFor and must keep doing so
 * to meet the same file.
 */
#include "pipeline/resume_record.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Validator = QStringLiteral("validator");
const QString Total = QStringLiteral("total");
const QString File = QStringLiteral("file");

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
    const QByteArray bytes = file.read(4096);
    if (!file.atEnd())
        return std::nullopt;
    const QJsonObject fields = QJsonDocument::fromJson(bytes).object();
    if (!fields.value(Total).isString() || !fields.value(Validator).isString())
        return std::nullopt;
    ResumeRecord record;
    bool number = false;
    // The total is stored as text, which keeps every digit however large it is; text that is no
    // number voids the record.
    record.total = fields.value(Total).toString().toLongLong(&number);
    if (!number)
        return std::nullopt;
    record.validator = fields.value(Validator).toString().toLatin1();
    // Not checked above: a record without this field is still accepted, with an empty name.
    record.file = fields.value(File).toString();
    return record;
}

std::optional<QString> ResumeRecord::write(const QString &archivePath) const
{
    // Whole or not at all: a power loss leaves the old record or the new one.
    const QFileInfo info(pathFor(archivePath));
    // Latin-1 maps each byte to one character and back, so the validator returns from read byte
    // for byte.
    const QJsonObject fields{{Validator, QString::fromLatin1(validator)}, {Total, QString::number(total)}, {File, file}};
    return owned_files::writeWhole(info.absolutePath(), info.fileName(), QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

void ResumeRecord::remove(const QString &archivePath)
{
    const QFileInfo info(pathFor(archivePath));
    owned_files::removeFile(info.absolutePath(), info.fileName());
}
