/*
 * Picks the proxy for a URL and checks or shortens proxy addresses, working on its arguments as
 * plain text. choose reads the environment first, lets noProxyMatches rule out a proxy from either
 * source, and calls the system callback only when no variable named one. firstOfPacAnswer,
 * manualProxyFor and bypassed turn the forms Windows uses for its settings into the answer such a
 * callback gives. problemWith judges an address without changing it, while withoutSecrets and
 * shownName cut the name and password out of text meant for messages.
 */
#include "pipeline/system/proxy_settings.h"

#include "pipeline/common/texts.h"

#include "pipeline/common/outside_text.h"

#include <QStringList>

#include <algorithm>
#include <array>

#include <optional>
#include <utility>

namespace proxy {

QString firstOfPacAnswer(const QString &answer)
{
    // Only the part before the first semicolon counts: "PROXY a:80; DIRECT" becomes "PROXY a:80"
    // here and "a:80" once the keyword is cut.
    QString proxy = answer.section(QLatin1Char(';'), 0, 0).trimmed();
    if (proxy.startsWith(QLatin1String("PROXY "), Qt::CaseInsensitive))
        proxy = proxy.mid(6).trimmed();
    if (proxy.compare(QLatin1String("DIRECT"), Qt::CaseInsensitive) == 0)
        return {};
    // A list may also be parted by blanks: "a:80 b:80" has no semicolon and is cut to "a:80" here.
    const qsizetype space = proxy.indexOf(QLatin1Char(' '));
    if (space > 0)
        proxy.truncate(space);
    return proxy;
}

namespace {

// Runs on the transfer threads, where no QRegularExpression may run (see http_transfer.h).

// The entries of a list: separated by any of `separators` or white space, empty ones dropped.
QStringList entries(const QString &list, QStringView separators)
{
    QStringList out;
    QString entry;
    for (const QChar c : list) {
        if (c.isSpace() || separators.contains(c)) {
            // The exchange hands over the finished entry and leaves an empty one behind, so a run
            // of separators such as ";; " adds nothing.
            if (!entry.isEmpty())
                out << std::exchange(entry, QString());
        } else {
            entry += c;
        }
    }
    if (!entry.isEmpty())
        out << entry;
    return out;
}

// A proxy without a scheme is an HTTP proxy.
QString withScheme(const QString &proxy)
{
    return proxy.isEmpty() || proxy.contains(QStringLiteral("://")) ? proxy : QStringLiteral("http://") + proxy;
}

// "*" matches any run of characters; the rest compares without regard to case. Greedy, with a
// step back to the last star: linear in practice, never exponential.
bool wildcardMatch(QStringView pattern, QStringView text)
{
    // star is the pattern index of the last "*" met, -1 before any; resume is the text index up to
    // which that star has swallowed characters.
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p].toLower() == text[t].toLower()) {
            ++p;
            ++t;
        } else if (star >= 0) {
            // On a mismatch the last star takes one more character and the pattern restarts just
            // behind it. With "*.lan" and "a.b.lan", the first dot matches, "b" fails against "l",
            // and the retries go on until the second dot starts the match that reaches the end.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up, so only stars, which also match nothing, may be left in the pattern.
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

// An IPv4 address ("10.1.2.3") as a number.
std::optional<quint32> ipv4(QStringView text)
{
    const QList<QStringView> parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (QStringView part : parts) {
        bool number = false;
        const uint byte = part.toUInt(&number);
        // The length limit also turns away zero-padded parts such as "0010", which the range check
        // alone would accept.
        if (!number || byte > 255 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        value = value << 8 | byte;
    }
    return value;
}

} // namespace

QString manualProxyFor(const QString &setting, const QString &scheme)
{
    QString forAll, socks;
    for (const QString &entry : entries(setting, u";")) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0) {
            // The first entry without "=" serves all schemes; later ones are ignored.
            if (forAll.isEmpty())
                forAll = entry;
            continue;
        }
        const QString name = entry.left(equals).trimmed().toLower(), value = entry.mid(equals + 1).trimmed();
        if (value.isEmpty())
            continue;
        // An entry for the exact scheme wins at once, even over a general entry that came earlier
        // in the list.
        if (name == scheme.toLower())
            return value;
        if (name == QLatin1String("socks"))
            socks = QStringLiteral("socks4://") + value;
    }
    return forAll.isEmpty() ? socks : forAll;
}

bool bypassed(const QString &bypassList, const QUrl &url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    // The scheme's default port stands in when the URL names none, so "host:443" also matches a
    // plain https URL of that host.
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    for (QString entry : entries(bypassList, u";,")) {
        if (entry.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0) {
            // A plain name without a dot (not an IP address).
            if (!host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':')))
                return true;
            continue;
        }
        // An entry with a scheme applies to that scheme only; the prefix is cut before the host is
        // compared.
        const qsizetype schemeEnd = entry.indexOf(QStringLiteral("://"));
        if (schemeEnd >= 0) {
            if (entry.left(schemeEnd).compare(url.scheme(), Qt::CaseInsensitive) != 0)
                continue;
            entry = entry.mid(schemeEnd + 3);
        }
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        if (colon > 0 && entry.indexOf(QLatin1Char(':')) == colon) { // host:port, not an IPv6 address
            bool number = false;
            const int entryPort = entry.mid(colon + 1).toInt(&number);
            // A numeric port must equal the URL's: "host:8080" does not cover port 443. Text after
            // the colon that is not a number is dropped without restricting the port.
            if (number && entryPort != port)
                continue;
            entry = entry.left(colon);
        }
        if (wildcardMatch(entry, host))
            return true;
    }
    return false;
}

namespace {

// libcurl's blanks in a no_proxy list.
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// An IPv6 address ("::1", "fe80::1:2", "::ffff:10.0.0.1") as 16 bytes.
std::optional<std::array<quint8, 16>> ipv6(QStringView text)
{
    // The longest spelling is six groups of four digits, six colons and a 15-character IPv4 tail:
    // 24 + 6 + 15 = 45.
    if (!text.contains(QLatin1Char(':')) || text.size() > 45)
        return std::nullopt;
    // The groups before and after "::" (one at most).
    const qsizetype gap = text.indexOf(QStringLiteral("::"));
    // Searching from gap + 1 lets the two finds overlap, so ":::" is refused as well.
    if (gap >= 0 && text.indexOf(QStringLiteral("::"), gap + 1) >= 0)
        return std::nullopt;
    // Appends the 16-bit groups of one side of the gap. An empty side is valid, as the left one of
    // "::1" is.
    auto groups = [](QStringView part, QList<quint16> &out) {
        if (part.isEmpty())
            return true;
        const QList<QStringView> pieces = part.split(QLatin1Char(':'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const QStringView piece = pieces[i];
            if (i == pieces.size() - 1 && piece.contains(QLatin1Char('.'))) {
                const auto tail = ipv4(piece);
                if (!tail)
                    return false;
                out << quint16(*tail >> 16) << quint16(*tail & 0xFFFF);
                continue;
            }
            bool hex = false;
            // hex stays false for a piece that is empty or longer than four characters, so the
            // check below refuses those along with non-hex text.
            const uint value = piece.size() >= 1 && piece.size() <= 4 ? piece.toUInt(&hex, 16) : 0;
            if (!hex)
                return false;
            out << quint16(value);
        }
        return true;
    };
    QList<quint16> head, tail;
    if (!groups(gap < 0 ? text : text.first(gap), head) || (gap >= 0 && !groups(text.sliced(gap + 2), tail)))
        return std::nullopt;
    // Without "::" all eight groups must be written out; with it at most seven, as the gap stands
    // for at least one.
    if ((gap < 0 && head.size() != 8) || (gap >= 0 && head.size() + tail.size() > 7))
        return std::nullopt;
    QList<quint16> all = head;
    // Zero groups fill the gap: "fe80::1:2" has one group before and two after, so five are added.
    while (all.size() + tail.size() < 8)
        all << 0;
    all << tail;
    std::array<quint8, 16> out{};
    for (int i = 0; i < 8; ++i) {
        // High byte first, so that bit 0 in sameBits is the first bit of the address.
        out[2 * i] = quint8(all[i] >> 8);
        out[2 * i + 1] = quint8(all[i] & 0xFF);
    }
    return out;
}

// atoi: the leading digits, 0 when there are none.
uint leadingNumber(QStringView text)
{
    // Nine digits at most keep the value within uint; 999999999 is far beyond any valid prefix
    // length anyway.
    qsizetype n = 0;
    while (n < text.size() && n < 9 && text[n].isDigit())
        ++n;
    return n ? text.first(n).toUInt() : 0;
}

// Compares the leading bits, highest bit of each byte first: with bits = 10, all of byte 0 and the
// top two bits of byte 1. bits must not exceed 128, which the caller checks before calling.
bool sameBits(const std::array<quint8, 16> &a, const std::array<quint8, 16> &b, uint bits)
{
    for (uint bit = 0; bit < bits; ++bit)
        if (((a[bit / 8] ^ b[bit / 8]) >> (7 - bit % 8)) & 1)
            return false;
    return true;
}

} // namespace

bool noProxyMatches(const QString &noProxy, const QString &host)
{
    // As libcurl 7.88 reads it: "*" alone means every host; otherwise entries separated by commas
    // or blanks, one leading and one trailing dot of a name ignored (of the host's too), a name
    // matching itself and its subdomains, addresses compared as addresses, "/bits" for a network
    // ("/0" and "/32" mean the address itself).
    if (host.isEmpty() || noProxy.isEmpty())
        return false;
    if (noProxy == QLatin1String("*"))
        return true;
    QString name = host;
    // The brackets around an IPv6 host in a URL have to go before ipv6 can read it.
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    const auto address4 = ipv4(name);
    const auto address6 = address4 ? std::nullopt : ipv6(name);
    // The trailing dot is dropped only when the host is a name, matching what is done to each name
    // entry below.
    if (!address4 && !address6 && name.endsWith(QLatin1Char('.')))
        name.chop(1);
    qsizetype p = 0;
    const qsizetype end = noProxy.size();
    for (int entries = 0; p < end && entries < 10000; ++entries) {
        while (p < end && isBlank(noProxy[p]))
            ++p;
        const qsizetype start = p;
        while (p < end && !isBlank(noProxy[p]) && noProxy[p] != QLatin1Char(','))
            ++p;
        QStringView token = QStringView(noProxy).sliced(start, p - start);
        if (!token.isEmpty()) {
            if (!address4 && !address6) {
                if (token.endsWith(QLatin1Char('.')))
                    token.chop(1);
                if (token.startsWith(QLatin1Char('.')))
                    token = token.sliced(1);
                if (token.size() == name.size() && token.compare(name, Qt::CaseInsensitive) == 0)
                    return true;
                if (token.size() < name.size() && name[name.size() - token.size() - 1] == QLatin1Char('.')
                    && QStringView(name).sliced(name.size() - token.size()).compare(token, Qt::CaseInsensitive) == 0)
                    return true;
            } else {
                const qsizetype slash = token.indexOf(QLatin1Char('/'));
                const QStringView network = slash < 0 ? token : token.first(slash);
                const uint bits = slash < 0 ? 0 : leadingNumber(token.sliced(slash + 1));
                if (address4) {
                    const auto check = ipv4(network);
                    const quint32 mask = bits == 0 || bits >= 32 ? ~quint32(0) : ~quint32(0) << (32 - bits);
                    if (check && bits <= 32 && (*check & mask) == (*address4 & mask))
                        return true;
                } else {
                    const auto check = ipv6(network);
                    // Without a prefix length, or with "/0", all 128 bits are compared.
                    const uint all = bits == 0 ? 128 : bits;
                    if (check && all <= 128 && sameBits(*check, *address6, all))
                        return true;
                }
            }
        }
        while (p < end && (isBlank(noProxy[p]) || noProxy[p] == QLatin1Char(',')))
            ++p;
    }
    return false;
}

Choice choose(const QUrl &url, const std::function<QString(const char *)> &environment, const ProxyAnswer &system)
{
    const bool secure = url.scheme() == QLatin1String("https");
    // libcurl's names: http_proxy in lower case only (a CGI program may be handed HTTP_PROXY).
    QList<const char *> names;
    if (secure)
        names << "https_proxy" << "HTTPS_PROXY";
    else
        names << "http_proxy";
    names << "all_proxy" << "ALL_PROXY";
    Choice choice;
    // The first variable that is not empty wins, so a scheme's own variable goes before all_proxy;
    // an empty one counts as unset.
    for (const char *name : std::as_const(names)) {
        choice.address = environment(name);
        if (!choice.address.isEmpty()) {
            choice.source = QString::fromLatin1(name);
            break;
        }
    }
    QString noProxy = environment("no_proxy");
    if (noProxy.isEmpty())
        noProxy = environment("NO_PROXY");
    // Tested before either source is used, so a match means a direct connection even where the
    // system would name a proxy.
    if (!noProxy.isEmpty() && noProxyMatches(noProxy, url.host(QUrl::FullyEncoded)))
        return {};
    if (!choice.address.isEmpty())
        return {withScheme(choice.address), choice.source};
    if (!system)
        return {};
    // No answer and an answer of "direct" both end up empty here, and both lead to a direct
    // connection.
    const QString answer = system(url).value_or(QString());
    if (answer.isEmpty())
        return {};
    return {withScheme(answer), texts::SystemProxySettings};
}

QString proxyFor(const QUrl &url, const std::function<QString(const char *)> &environment, const ProxyAnswer &system)
{
    return choose(url, environment, system).address;
}

QString problemWith(const QString &address)
{
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    // A missing scheme is read as http, the same reading withScheme gives it.
    const QString scheme = schemeEnd < 0 ? QStringLiteral("http") : address.left(schemeEnd).toLower();
    static const QStringList schemes{QStringLiteral("http"),    QStringLiteral("https"),  QStringLiteral("socks4"),
                                     QStringLiteral("socks4a"), QStringLiteral("socks5"), QStringLiteral("socks5h")};
    if (!schemes.contains(scheme))
        return texts::proxyKindUnknown(outside::shown(scheme, 20));
    QString rest = schemeEnd < 0 ? address : address.mid(schemeEnd + 3);
    // The last "@" ends the name and password. An earlier one is then found by the loop below and
    // refused: "u:p@w@h:80" needs its first "@" escaped.
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        for (const QChar c : QStringView(rest).first(at))
            if (c == QLatin1Char('/') || c == QLatin1Char('#') || c == QLatin1Char('?') || c == QLatin1Char('@')
                || c.unicode() < 0x21 || c.unicode() == 0x7F)
                return texts::ProxyUserNeedsEscapes;
        rest = rest.mid(at + 1);
    }
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    QString port;
    // An IPv6 server needs brackets, since its own colons could not be told from the one before
    // the port.
    if (rest.startsWith(QLatin1Char('['))) {
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        if (close < 0 || !ipv6(QStringView(rest).sliced(1, close - 1)))
            return texts::ProxyAddressNotValid;
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))
            return texts::ProxyAddressNotValid;
        if (after == QLatin1String(":"))
            return texts::ProxyPortMissing;
        port = after.mid(1);
    } else {
        // Split at the first colon: "a:80:90" leaves "80:90" as the port, which fails the digit
        // check below.
        const qsizetype colon = rest.indexOf(QLatin1Char(':'));
        const QString host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0) {
            port = rest.mid(colon + 1);
            if (port.isEmpty())
                return texts::ProxyPortMissing;
        }
        if (host.isEmpty())
            return texts::ProxyNamesNoServer;
        for (const QChar c : host)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_')))
                return texts::ProxyNameNotValid;
    }
    // An address without a port passes; only a port that is given is checked.
    if (!port.isEmpty()) {
        const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](QChar c) {
                                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
                            });
        // Anything but one to five ASCII digits becomes 0, so the single range test refuses "abc",
        // "0" and "70000" alike.
        const uint value = digits ? port.toUInt() : 0;
        if (value < 1 || value > 65535)
            return texts::ProxyPortNotValid;
    }
    return {};
}

QString withoutSecrets(const QString &text, const QString &address)
{
    if (address.isEmpty())
        return text;
    QString out = text;
    // The whole address goes first; replacing its name and password earlier would break it up, and
    // this search would no longer find it.
    out.replace(address, shownName(address));
    const qsizetype schemeEnd = address.indexOf(QStringLiteral("://"));
    const QString rest = schemeEnd < 0 ? address : address.mid(schemeEnd + 3);
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    // Requires a non-empty part before the "@", because replacing an empty text would insert the
    // mark throughout the message. The password below is tested for the same reason.
    if (at > 0) {
        const QString userInfo = rest.left(at);
        out.replace(userInfo, QStringLiteral("…"));
        const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
        if (colon >= 0 && colon + 1 < userInfo.size())
            out.replace(userInfo.mid(colon + 1), QStringLiteral("…")); // the password alone
    }
    return out;
}

QString shownName(const QString &proxy)
{
    const qsizetype schemeEnd = proxy.indexOf(QStringLiteral("://"));
    QString name = schemeEnd >= 0 ? proxy.mid(schemeEnd + 3) : proxy;
    const qsizetype at = name.lastIndexOf(QLatin1Char('@')); // never a password in a message
    if (at >= 0)
        name = name.mid(at + 1);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

} // namespace proxy
