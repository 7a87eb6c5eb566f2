#pragma once
// Reads what the file host answered for the share address: the direct link, in each form the
// host writes it, or what the page says instead (the file is gone, a person must act, wait).
// Pure functions of the text: no network, no timers.
#include "pipeline/download/http_transfer.h"

#include <QString>

#include <optional>

namespace share_page {

struct Reading {
    enum class Kind {
        Link,        // `link` is the direct link
        Removed,     // the host's error page; `number` is its errno, 0 when it gave none
        Captcha,     // a person must solve a captcha
        Password,    // the file asks for its password
        Malware,     // the host's malware advisory stands before the file
        BotCheck,    // a bot challenge ("Just a moment...")
        Unavailable, // temporarily unavailable, no time given
        Wait,        // wait `seconds`, then look again; `limit`: the per-address download limit
        Continue,    // a repair or continue page: `link` is where it leads
        Nothing,     // no link, and nothing that says why
    };
    Kind kind = Kind::Nothing;
    QString link;
    int number = 0;
    qint64 seconds = 0;
    bool limit = false;
};

// The answer is the file itself, not a page: a Content-Disposition naming a file, or a content
// type other than HTML. Decided from the head alone, before any of the body.
bool isFile(const HttpHead &head);

// The page read in this order: the host's malware advisory, which stands before any link; the
// first href="https://download..." anywhere, exactly as written;
// the download button's base64 data-scrambled-url when it gives an https address; the button's
// protocol-relative href with "https:" in front. Without a link, what the page says instead.
// `pageUrl` is the address that answered (after redirects), for the error number and for
// relative links.
Reading read(const QString &page, const QString &pageUrl);

// The first href="https://download..." value, exactly as written in the page.
std::optional<QString> findPlainLink(const QString &page);

// The https address a data-scrambled-url value stands for, if it is one.
std::optional<QString> unscramble(const QString &value);

// A name for the run's details, e.g. "removed".
const char *kindName(Reading::Kind kind);

} // namespace share_page
