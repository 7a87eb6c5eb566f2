// The proxy settings of Windows, as WinHTTP reads them for the current user: a manual proxy with
// its bypass list, "Automatically detect settings" (WPAD) and a PAC script's address. The PAC
// script is downloaded and run by WinHTTP, on the calling (transfer) thread, with a time limit.
#include "pipeline/system/proxy_settings.h"
#include "pipeline/system/proxy_sign_in.h"

// libcurl's header brings winsock2.h, which must come before windows.h.
#include <curl/curl.h>

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Each of WinHTTP's steps (name look-up, connection, sending, receiving) of a PAC download.
constexpr int PacStepTimeoutMs = 5000;
// The whole question to the system, automatic detection included.
constexpr auto AnswerWithin = std::chrono::seconds(15);
constexpr auto CacheFor = std::chrono::minutes(5);

QString fromWide(const wchar_t *text) { return text ? QString::fromWCharArray(text) : QString(); }

// The strings WinHTTP hands over are the caller's to free.
struct IeSettings {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    ~IeSettings()
    {
        for (wchar_t *text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
            if (text)
                GlobalFree(text);
    }
};

// What an automatic configuration says for the URL: a proxy, "" for direct, none when it has
// no answer (no script found, a script that fails, time out).
std::optional<QString> automaticProxy(HINTERNET session, const QUrl &url, DWORD flags, const wchar_t *scriptUrl)
{
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = flags;
    options.dwAutoDetectFlags = flags & WINHTTP_AUTOPROXY_AUTO_DETECT
                                    ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A
                                    : 0;
    options.lpszAutoConfigUrl = scriptUrl;
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring target = url.toString().toStdWString();
    if (!WinHttpGetProxyForUrl(session, target.c_str(), &options, &info))
        return std::nullopt;
    QString proxy;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && info.lpszProxy) {
        proxy = proxy::firstOfPacAnswer(fromWide(info.lpszProxy));
    }
    if (info.lpszProxy)
        GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass)
        GlobalFree(info.lpszProxyBypass);
    return proxy;
}

// The system's answer without a cache or a time limit.
std::optional<QString> askSystem(const QUrl &url)
{
    IeSettings settings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&settings.config))
        return std::nullopt;
    const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG &config = settings.config;
    // As browsers do: an automatic configuration first, the manual proxy when it has no answer.
    if (config.lpszAutoConfigUrl || config.fAutoDetect) {
        HINTERNET session = WinHttpOpen(L"Zelvar Installer", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
        std::optional<QString> answer;
        if (session) {
            WinHttpSetTimeouts(session, PacStepTimeoutMs, PacStepTimeoutMs, PacStepTimeoutMs, PacStepTimeoutMs);
            // One kind at a time: some WinHTTPs refuse the two together.
            if (config.lpszAutoConfigUrl)
                answer = automaticProxy(session, url, WINHTTP_AUTOPROXY_CONFIG_URL, config.lpszAutoConfigUrl);
            if (!answer && config.fAutoDetect)
                answer = automaticProxy(session, url, WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr);
            WinHttpCloseHandle(session);
        }
        if (answer)
            return answer;
    }
    if (!config.lpszProxy)
        return config.lpszAutoConfigUrl || config.fAutoDetect ? std::optional<QString>(QString()) : std::nullopt;
    if (proxy::bypassed(fromWide(config.lpszProxyBypass), url))
        return QString();
    return proxy::manualProxyFor(fromWide(config.lpszProxy), url.scheme());
}

} // namespace

std::optional<QString> querySystemProxy(const QUrl &url, const std::atomic<bool> &cancelled)
{
    // One question per server at a time, its answer kept a while: a run's requests (and its
    // reconnects) share it. Automatic detection can take long (DHCP, DNS, a PAC server that does
    // not answer): it runs on a thread of its own, and a request waits for it only so long, and
    // not past a cancel; an answer that comes late is kept for the next request.
    struct Asked {
        std::shared_future<std::optional<QString>> answer;
        std::chrono::steady_clock::time_point when;
    };
    static std::mutex mutex;
    static std::map<QString, Asked> asked;
    const QString origin = url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded) + QLatin1Char(':')
                           + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
    const auto now = std::chrono::steady_clock::now();
    std::shared_future<std::optional<QString>> answer;
    {
        std::lock_guard lock(mutex);
        const auto found = asked.find(origin);
        const bool usable = found != asked.end()
                            && (found->second.answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready
                                || now - found->second.when < CacheFor);
        if (usable) {
            answer = found->second.answer;
        } else {
            auto promise = std::make_shared<std::promise<std::optional<QString>>>();
            answer = promise->get_future().share();
            asked[origin] = {answer, now};
            std::thread([promise, url] { promise->set_value(askSystem(url)); }).detach();
        }
    }
    const auto deadline = now + AnswerWithin;
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (cancelled || std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
    return answer.get();
}

void applyProxySignIn(void *curlHandle, bool proxyHasCredentials)
{
    if (proxyHasCredentials) {
        curl_easy_setopt(curlHandle, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
        return;
    }
    // An empty name and password: SSPI signs in as the logged-on user.
    curl_easy_setopt(curlHandle, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
    curl_easy_setopt(curlHandle, CURLOPT_PROXYUSERPWD, ":");
}
