// The share page: its bytes decoded by a charset, read for the link or what the page says
// instead, and the head that may say the answer is the file itself.
#include "pipeline/lookup/link_lookup.h"
#include "pipeline/lookup/share_page.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const char *type : {"text/html; charset=utf-8", "text/html", "text/html; charset=windows-1250"}) {
        const auto text = LinkLookup::decodePage(bytes, type);
        if (const auto *page = std::get_if<QString>(&text)) {
            const share_page::Reading reading = share_page::read(*page, QStringLiteral("https://www.host.example/error.php?errno=320"));
            if (reading.kind == share_page::Reading::Kind::Link && !reading.link.startsWith(QLatin1String("https://")))
                __builtin_trap(); // every link found is an https address
            share_page::unscramble(page->left(200));
        }
    }
    HttpHead head;
    head.status = 200;
    head.contentType = bytes.left(40);
    head.contentDisposition = bytes.mid(40, 60);
    share_page::isFile(head);
    return 0;
}
