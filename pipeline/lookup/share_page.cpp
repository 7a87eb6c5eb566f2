/*
 * Decides what a share page has to say: a link, a wait, a refusal, a page to go on from, or
 * nothing it knows. read() parses the page with libxml2, gathers the marks in one walk and tests
 * them in a fixed order in which the first match wins. Some of its tests search the raw page
 * instead, and so also see scripts and attributes that the gathered text leaves out. isFile() is
 * apart from this and judges an answer by its head alone.
 */
#include "pipeline/lookup/share_page.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

namespace share_page {

namespace {

// What the reader takes from the parsed page, in one walk over it.
struct Marks {
    // Also keeps a later element with the same id from replacing the first.
    bool buttonFound = false;
    QString buttonHref;
    QString buttonScrambled;
    bool captcha = false;
    bool password = false;
    bool malware = false;
    bool errorTitle = false;
    // As written in the page, so it may be relative; read() resolves it.
    QString continueHref;
    QString title;
    QString text; // the page's text, bounded
};

// Tested before each addition, not after it: 65535 characters held, a node cut to 65536 and a
// space make 131072, so the text never passes twice the cap.
constexpr qsizetype TextCap = 64 * 1024;

// An absent attribute and an empty one both come back empty; hasAttribute() tells them apart.
// libxml2 returns a copy that the caller must release with xmlFree.
QString attribute(xmlNode *node, const char *name)
{
    xmlChar *value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!value)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

bool hasAttribute(xmlNode *node, const char *name)
{
    return xmlHasProp(node, reinterpret_cast<const xmlChar *>(name)) != nullptr;
}

// Compares whole names with their case, so passwordPromptBox is no match for passwordPrompt.
bool hasClass(const QString &classes, QLatin1StringView name)
{
    const auto tokens = QStringView(classes).split(u' ', Qt::SkipEmptyParts);
    for (const auto token : tokens)
        if (token.trimmed() == name)
            return true;
    return false;
}

// Called for each element in document order. A flag stays set once one element has raised it,
// while the button and the continue link come from the first element that fits.
void look(xmlNode *node, Marks &marks)
{
    const QLatin1StringView tag(reinterpret_cast<const char *>(node->name));
    const QString id = attribute(node, "id");
    // hasClass() splits at spaces only, so tabs and line breaks become spaces first.
    const QString classes = attribute(node, "class").replace(u'\t', u' ').replace(u'\n', u' ');
    if (id == QLatin1String("downloadButton") && !marks.buttonFound) {
        marks.buttonFound = true;
        marks.buttonHref = attribute(node, "href");
        marks.buttonScrambled = attribute(node, "data-scrambled-url");
    }
    if (tag == QLatin1String("form")) {
        const QString name = attribute(node, "name");
        marks.captcha |= name == QLatin1String("form_captcha");
        marks.password |= name == QLatin1String("form_password");
    }
    marks.password |= hasClass(classes, QLatin1StringView("passwordPrompt"));
    marks.malware |= hasClass(classes, QLatin1StringView("MalwareAdvisory"));
    marks.errorTitle |= hasClass(classes, QLatin1StringView("error_msg_title"));
    if (tag == QLatin1String("a") && marks.continueHref.isEmpty() && hasAttribute(node, "href")) {
        const QString href = attribute(node, "href");
        if (id == QLatin1String("continue-btn")
            || (href.contains(QLatin1String("download_repair.php")) && href.contains(QLatin1String("dkey="))))
            marks.continueHref = href;
    }
}

// One walk over the tree, without recursion: the page decides how deep it is.
Marks walk(xmlDoc *document)
{
    Marks marks;
    // The document is the parent of the top-level nodes; cast to a node only for comparison, it
    // tells the climb below where to end.
    const auto *top = reinterpret_cast<xmlNode *>(document);
    xmlNode *node = document->children;
    while (node) {
        if (node->type == XML_ELEMENT_NODE) {
            look(node, marks);
            // The first title with text in it wins.
            if (marks.title.isEmpty() && xmlStrEqual(node->name, reinterpret_cast<const xmlChar *>("title"))) {
                xmlChar *content = xmlNodeGetContent(node);
                marks.title = QString::fromUtf8(reinterpret_cast<const char *>(content)).left(1000).simplified();
                xmlFree(content);
            }
        } else if (node->type == XML_TEXT_NODE && node->content && marks.text.size() < TextCap) {
            // Script and style text is kept out, or the word search in read() could match code.
            const xmlChar *parent = node->parent ? node->parent->name : nullptr;
            if (!parent || (!xmlStrEqual(parent, reinterpret_cast<const xmlChar *>("script"))
                            && !xmlStrEqual(parent, reinterpret_cast<const xmlChar *>("style"))))
                marks.text += QString::fromUtf8(reinterpret_cast<const char *>(node->content)).left(TextCap) + u' ';
        }
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        // Climbs until a node has a next sibling, and ends with null below the document. With b
        // and i side by side inside p, the walk goes from the text in b up to b and then across to
        // i.
        while (node && !node->next)
            node = node->parent != top ? node->parent : nullptr;
        if (node)
            node = node->next;
    }
    return marks;
}

Marks parse(const QString &page)
{
    // The parser library is set up once, even when several threads get here together.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    // The page has been decoded already, so it goes in as UTF-8 under that name, whatever charset
    // its own meta tag gives.
    const QByteArray utf8 = page.toUtf8();
    // The parser takes an int, so a larger size is clamped instead of turning negative.
    const int size = int(std::min<qsizetype>(utf8.size(), std::numeric_limits<int>::max()));
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        htmlReadMemory(utf8.constData(), size, nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
        &xmlFreeDoc);
    // Empty marks do not end the reading: read() still searches the raw page.
    if (!document)
        return {};
    return walk(document.get());
}

// An https address with a host, nothing else.
std::optional<QString> httpsAddress(const QString &text)
{
    if (!text.startsWith(QLatin1String("https://")))
        return std::nullopt;
    // Refuses spaces and control characters, line breaks included, since the text is returned as
    // written.
    for (const QChar c : text)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return text;
}

// The number in the page's address goes before one in its text, and 0 stands for none. With
// errno=320 in the address the result is 320; errno=0 or errno=abc falls through to the page,
// where at most six digits are taken, which fit an int.
int errnoIn(const QString &pageUrl, const QString &page)
{
    const QUrl url(pageUrl);
    bool ok = false;
    int number = QUrlQuery(url).queryItemValue(QStringLiteral("errno")).toInt(&ok);
    if (ok && number > 0)
        return number;
    static const QRegularExpression inPage(QStringLiteral("error\\.php\\?errno=(\\d{1,6})"));
    const auto match = inPage.match(page);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

// The disposition goes first, so even an HTML page sent as an attachment is a file. After that the
// type decides without its parameters: text/html; charset=utf-8 is a page, application/zip is a
// file, and a missing type counts as a page.
bool isFile(const HttpHead &head)
{
    const QByteArray disposition = head.contentDisposition.trimmed().toLower();
    if (disposition.startsWith("attachment") || disposition.contains("filename"))
        return true;
    const QByteArray type = head.contentType.split(';').value(0).trimmed().toLower();
    return !type.isEmpty() && type != "text/html" && type != "application/xhtml+xml";
}

// Searches the raw text and not the tree, so entities in the link stay undecoded.
std::optional<QString> findPlainLink(const QString &page)
{
    static const QRegularExpression linkPattern(QStringLiteral("href=\"(https://download[^\"]*)\""));
    const auto match = linkPattern.match(page);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// Undoes base64, then UTF-8, and accepts the result only as an https address; a failure at any
// stage gives no link.
std::optional<QString> unscramble(const QString &value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 8192)
        return std::nullopt;
    // Checked before toLatin1(), which cannot keep every character.
    for (const QChar c : trimmed)
        if (c.unicode() > 0x7F)
            return std::nullopt;
    const QByteArray encoded = trimmed.toLatin1();
    // The standard alphabet is tried first. A value with a minus or an underscore fails there and
    // gets its second chance with the URL alphabet.
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return httpsAddress(text);
}

// The order of the tests is the rule here: a page that yields a link counts as Link even if it
// also carries an error title, a captcha form or a wait. Moving a test changes the answer for
// pages that bear several marks.
Reading read(const QString &page, const QString &pageUrl)
{
    using Kind = Reading::Kind;
    const auto said = [](Kind kind, QString link = {}, int number = 0, qint64 seconds = 0, bool limit = false) {
        return Reading{kind, std::move(link), number, seconds, limit};
    };
    const Marks marks = parse(page);
    // A file the host warns of as malware is not fetched past its warning, link or not.
    if (marks.malware)
        return said(Kind::Malware);
    if (auto link = findPlainLink(page))
        return said(Kind::Link, *link);
    if (marks.buttonFound) {
        if (auto link = unscramble(marks.buttonScrambled))
            return said(Kind::Link, *link);
        // Only an href without a scheme is completed here: //host/file becomes an https address. A
        // button that yields no address decides nothing, and the tests below go on.
        if (marks.buttonHref.startsWith(QLatin1String("//")))
            if (auto link = httpsAddress(QStringLiteral("https:") + marks.buttonHref))
                return said(Kind::Link, *link);
    }
    if (QUrl(pageUrl).path().endsWith(QLatin1String("/error.php")) || marks.errorTitle)
        return {Kind::Removed, {}, errnoIn(pageUrl, page)};
    if (marks.captcha)
        return said(Kind::Captcha);
    if (marks.password)
        return said(Kind::Password);
    // limitReachedTTL = 120; gives a wait of 120 seconds with limit set, which picks the limit's
    // text in onPage(). A number of ten digits does not match and leaves the page to the later
    // tests.
    static const QRegularExpression ttl(QStringLiteral("limitReachedTTL\\s*=\\s*(\\d{1,9})\\s*;"));
    if (const auto match = ttl.match(page); match.hasMatch())
        return {Kind::Wait, {}, 0, match.captured(1).toLongLong(), true};
    const QString words = marks.title + u' ' + marks.text;
    if (words.contains(QLatin1String("temporarily unavailable"), Qt::CaseInsensitive)) {
        // Takes the first number with a unit behind it: "try again in 30 seconds" gives 30.
        // Without one the page is Unavailable, which fails instead of waiting.
        static const QRegularExpression seconds(QStringLiteral("(\\d{1,9})\\s*(?:seconds?|secs?|secunde)\\b"),
                                                QRegularExpression::CaseInsensitiveOption);
        if (const auto match = seconds.match(words); match.hasMatch())
            return {Kind::Wait, {}, 0, match.captured(1).toLongLong(), false};
        return said(Kind::Unavailable);
    }
    if (marks.title.startsWith(QLatin1String("Just a moment"), Qt::CaseInsensitive)
        || page.contains(QLatin1String("challenge-platform")))
        return said(Kind::BotCheck);
    if (!marks.continueHref.isEmpty()) {
        // Resolved against the address that answered, so a relative href gets that page's scheme
        // and host.
        const QUrl target = QUrl(pageUrl).resolved(QUrl(marks.continueHref));
        // Never from https down to http.
        const QString scheme = target.scheme();
        // An http target is taken only from a page that came by http itself; other schemes, such
        // as javascript, end as Nothing.
        if (target.isValid() && !target.host().isEmpty()
            && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && QUrl(pageUrl).scheme() == scheme)))
            return said(Kind::Continue, target.toString(QUrl::FullyEncoded));
    }
    return said(Kind::Nothing);
}

const char *kindName(Reading::Kind kind)
{
    // Without a default label, compilers can warn when a new kind has no name here; the return
    // below covers a value outside the enum.
    switch (kind) {
    case Reading::Kind::Link: return "link";
    case Reading::Kind::Removed: return "removed";
    case Reading::Kind::Captcha: return "captcha";
    case Reading::Kind::Password: return "password";
    case Reading::Kind::Malware: return "malware advisory";
    case Reading::Kind::BotCheck: return "bot check";
    case Reading::Kind::Unavailable: return "temporarily unavailable";
    case Reading::Kind::Wait: return "wait";
    case Reading::Kind::Continue: return "continue page";
    case Reading::Kind::Nothing: return "nothing";
    }
    return "unknown";
}

} // namespace share_page
