// What 7-Zip prints: its technical listing (-slt), read for the files and the unpacked size, and
// its progress output, read in chunks cut anywhere.
#include "pipeline/extraction/archive_extraction.h"
#include "pipeline/extraction/extracted_files.h"
#include "pipeline/extraction/sevenzip_output.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    const auto listing = ArchiveExtraction::readListing(text);
    if (listing.unpackedBytes < 0 || listing.largestFile < 0)
        __builtin_trap();
    for (const auto &file : extracted_files::read(text))
        if (file.path.isEmpty() || file.path.startsWith(QLatin1Char('/')) || file.path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            __builtin_trap(); // only paths inside the folder are looked for
    SevenZipProgressReader progress;
    OutputEnds ends(64);
    const qsizetype step = bytes.isEmpty() ? 1 : 1 + uint8_t(bytes[0]) % 97;
    for (qsizetype at = 0; at < text.size(); at += step) {
        progress.handleChunk(text.mid(at, step));
        ends.add(bytes.mid(at, step));
    }
    if (ends.bytes().size() > 64 * 2 + 64)
        __builtin_trap(); // its ends only, however much was said
    return 0;
}
