#pragma once
// Which proxy a request goes through. The environment's variables (https_proxy, http_proxy,
// all_proxy, no_proxy, as libcurl reads them) win where set; otherwise the system's own settings
// (on Windows: the manual proxy with its bypass list, "Automatically detect settings" and a PAC
// script address); otherwise none. Decided for each request, so redirects to another host get
// their own answer.
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

// The system's answer for one URL: a proxy ("host:port", or with a scheme, e.g. "socks4://h:p"),
// an empty text for a direct connection, or none when the system has no settings to answer with
// (or no answer in time, or the request was cancelled meanwhile).
using ProxyAnswer = std::function<std::optional<QString>(const QUrl &url)>;
using SystemProxyQuery = std::function<std::optional<QString>(const QUrl &url, const std::atomic<bool> &cancelled)>;

// Windows: WinHTTP's reading of the user's settings, PAC scripts and automatic detection run on a
// thread of their own, waited for with a time limit (and not past a cancel). Elsewhere: none.
std::optional<QString> querySystemProxy(const QUrl &url, const std::atomic<bool> &cancelled);

namespace proxy {

// The proxy a PAC script's answer names first ("a:80; b:80" are tried in order by browsers;
// "PROXY a:80" in the script's own words): "a:80"; "" for DIRECT or nothing.
QString firstOfPacAnswer(const QString &answer);

// What the manual setting of Windows names for a URL's scheme: "host:port" for all schemes, or a
// list such as "http=a:80;https=b:443;socks=c:1080" (";" or spaces between entries). Empty: none.
QString manualProxyFor(const QString &setting, const QString &scheme);

// Whether a Windows bypass list ("<local>;*.example.com;10.*;host:8080") names the URL.
bool bypassed(const QString &bypassList, const QUrl &url);

// Whether libcurl's no_proxy list ("example.com,.lan,10.0.0.0/8,*") names the host.
bool noProxyMatches(const QString &noProxy, const QString &host);

// The proxy for a request, as libcurl takes it ("http://host:port" and the like), empty for a
// direct connection, and where it was found: the variable's name, or "the system's proxy settings".
// `environment` reads a variable (empty when unset).
struct Choice {
    QString address;
    QString source;
};
Choice choose(const QUrl &url, const std::function<QString(const char *)> &environment, const ProxyAnswer &system);
QString proxyFor(const QUrl &url, const std::function<QString(const char *)> &environment, const ProxyAnswer &system);

// Why a proxy address cannot be used (its kind, server, port, or a name or password that libcurl
// would read otherwise), in words that never quote its name or password; empty when it can.
QString problemWith(const QString &address);

// The text with the proxy address and its name and password taken out (the address as shownName).
QString withoutSecrets(const QString &text, const QString &address);

// How a proxy is named in messages: "host:port".
QString shownName(const QString &proxy);

} // namespace proxy
