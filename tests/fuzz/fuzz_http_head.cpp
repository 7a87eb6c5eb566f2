// An answer's head as libcurl hands its lines over: status lines, fields, Content-Length and
// Content-Range, as the transfer reads them.
#include "pipeline/download/http_transfer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    http::HeadReader reader;
    reader.reset(QStringLiteral("https://download.example/a"));
    qsizetype from = 0;
    while (from < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', from);
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArray line = bytes.mid(from, end - from);
        from = end;
        if (reader.line(line) == http::HeadReader::Read::FinalHead && reader.takeLength()) {
            qint64 first = 0, last = 0, total = 0;
            if (http::parseContentRange(reader.head.contentRange, &first, &last, &total) && (first > last || (total >= 0 && last >= total)))
                __builtin_trap(); // a range taken must be in order and inside its total
            if (reader.head.contentLength < -1)
                __builtin_trap();
        }
    }
    return 0;
}
