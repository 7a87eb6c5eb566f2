#pragma once
// Bytes for the tests' archives and downloads.
#include <QByteArray>
#include <QRandomGenerator>

// Bytes no two places of which look alike, so that a piece written at the wrong place shows; the
// same for the same seed, so that a failure can be run again.
inline QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}
