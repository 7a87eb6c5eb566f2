/*
 * Chooses the proxy for a URL: environment variables first, then whatever the system reports.
 * proxyFor holds that order and uses noProxyMatches for the environment's list of exceptions.
 * manualProxyFor and bypassed read another notation, settings such as "http=a:1;b:2" and bypass
 * lists with wildcards. An empty result stands for no proxy, and no function keeps state between
 * calls.
 */
#include "pipeline/proxy_settings.h"

#include <QStringList>

#include <optional>
#include <utility>

namespace proxy {

namespace {

// Runs on the transfer threads, where no QRegularExpression may run (see http_transfer.h).

// The entries of a list: separated by any of `separators` or white space, empty ones dropped.
QStringList entries(const QString &list, QStringView separators)
{
    QStringList out;
    QString entry;
    for (const QChar c : list) {
        // The exchange hands over the finished entry and leaves an empty one to fill, so
        // separators in a row add nothing: "a; ;b" gives "a" and "b".
        if (c.isSpace() || separators.contains(c)) {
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
    // `star` is the place of the last star in the pattern, -1 before there is one; `resume` is
    // where in the text the part after that star is being tried.
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p].toLower() == text[t].toLower()) {
            ++p;
            ++t;
        } else if (star >= 0) {
            // A mismatch after a star: the star takes one more character and the rest is tried
            // again. For "*.b" against "a.c.b" the star takes "a", fails at "c", and ends up with
            // "a.c".
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // The text is used up. Stars left over match nothing at all, so "ab*" accepts "ab"; any other
    // character left over means no match.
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
        // The length limit refuses "0001", which the value check alone would let through.
        if (!number || byte > 255 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        value = value << 8 | byte;
    }
    return value;
}

} // namespace

// An entry for the scheme itself wins wherever it stands in the list. Failing that, the first
// entry without "=" is used, and last a "socks=" entry, marked as SOCKS4. With "http=a:1;b:2",
// http gets "a:1" and https gets "b:2".
QString manualProxyFor(const QString &setting, const QString &scheme)
{
    QString forAll, socks;
    for (const QString &entry : entries(setting, u";")) {
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0) {
            if (forAll.isEmpty())
                forAll = entry;
            continue;
        }
        const QString name = entry.left(equals).trimmed().toLower(), value = entry.mid(equals + 1).trimmed();
        if (value.isEmpty())
            continue;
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
    // The scheme's default port fills in for a missing one, so an entry "example.com:443" also
    // matches an https address that names no port.
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    for (QString entry : entries(bypassList, u";,")) {
        if (entry.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0) {
            // A plain name without a dot (not an IP address).
            if (!host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':')))
                return true;
            continue;
        }
        const qsizetype schemeEnd = entry.indexOf(QStringLiteral("://"));
        if (schemeEnd >= 0) {
            if (entry.left(schemeEnd).compare(url.scheme(), Qt::CaseInsensitive) != 0)
                continue;
            entry = entry.mid(schemeEnd + 3);
        }
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        // Only a single colon can set off a port; "fe80::1" has more and is compared whole.
        if (colon > 0 && entry.indexOf(QLatin1Char(':')) == colon) { // host:port, not an IPv6 address
            bool number = false;
            const int entryPort = entry.mid(colon + 1).toInt(&number);
            if (number && entryPort != port)
                continue;
            entry = entry.left(colon);
        }
        if (wildcardMatch(entry, host))
            return true;
    }
    return false;
}

bool noProxyMatches(const QString &noProxy, const QString &host)
{
    const QString name = host.toLower();
    const auto address = ipv4(name);
    for (QString entry : entries(noProxy, u",")) {
        entry = entry.toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (address) {
            // An address, or a network of them ("10.0.0.0/8").
            const qsizetype slash = entry.indexOf(QLatin1Char('/'));
            // Without a slash the entry is one address: all 32 bits count and there is no number
            // to parse.
            bool number = slash < 0;
            const uint bits = slash < 0 ? 32 : QStringView(entry).sliced(slash + 1).toUInt(&number);
            const auto network = ipv4(QStringView(entry).first(slash < 0 ? entry.size() : slash));
            // An entry that is no IPv4 network is skipped for an address host. Otherwise "2.3"
            // would reach the suffix test below and match 10.1.2.3.
            if (!number || bits > 32 || !network)
                continue;
            const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
            if ((*network & mask) == (*address & mask))
                return true;
            continue;
        }
        while (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        while (entry.endsWith(QLatin1Char('.')))
            entry.chop(1);
        if (!entry.isEmpty() && (name == entry || name.endsWith(QLatin1Char('.') + entry)))
            return true;
    }
    return false;
}

QString proxyFor(const QUrl &url, const std::function<QString(const char *)> &environment, const ProxyAnswer &system)
{
    const bool secure = url.scheme() == QLatin1String("https");
    // libcurl's names: http_proxy in lower case only (a CGI program may be handed HTTP_PROXY).
    QString variable = secure ? environment("https_proxy") : environment("http_proxy");
    if (variable.isEmpty() && secure)
        variable = environment("HTTPS_PROXY");
    if (variable.isEmpty())
        variable = environment("all_proxy");
    if (variable.isEmpty())
        variable = environment("ALL_PROXY");
    QString noProxy = environment("no_proxy");
    if (noProxy.isEmpty())
        noProxy = environment("NO_PROXY");
    // Tested before either source is used, so an exception in the environment also keeps the
    // system from being asked.
    if (!noProxy.isEmpty() && noProxyMatches(noProxy, url.host(QUrl::FullyEncoded)))
        return {};
    if (!variable.isEmpty())
        return withScheme(variable);
    if (!system)
        return {};
    return withScheme(system(url).value_or(QString()));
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
