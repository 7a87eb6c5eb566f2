#pragma once
// The small file kept beside the archive ("modpack Zelvar.7z.resume") from its first byte until
// the install has succeeded. It says that the archive is the installer's own (which file it is),
// and from which answer of the server its bytes came (the validator and the whole length), so
// that a later run resumes it or asks whether it is unchanged. Written whole or not at all.
//
// A download fetched in pieces at once also records the byte ranges on disk ("done":
// "0-1048575,4194304-5242879", first and last byte of each); without them (a download on one
// connection, or a record of an earlier version) the bytes on disk are the file's first bytes, as
// many as the file holds. Records carry the format's version ("version": 2); those of earlier
// installers have none and are read as they are.
#include "pipeline/download/download_ranges.h"
#include "pipeline/disk/owned_files.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct ResumeRecord {
    QByteArray validator;    // ETag or Last-Modified of the answer; empty: the server gave none
    qint64 total = -1;       // the whole archive's length, -1 unknown
    owned_files::Identity file; // the archive it belongs to; empty in records of earlier versions
    std::optional<QList<ByteSpan>> done; // the ranges on disk; none: the file's first bytes
    int version = 2;         // of the format: 1 for records without the field (read as they are)

    static QString pathFor(const QString &archivePath);
    // The record beside the archive; none when absent, not a plain file of its own, or not one of ours.
    static std::optional<ResumeRecord> read(const QString &archivePath);
    // The reason when it could not be written. Durable: flushed to disk (else only safe from a
    // process that ends at any moment, for the records written as the pieces grow).
    std::optional<QString> write(const QString &archivePath, bool durable = true) const;
    static void remove(const QString &archivePath);
};
