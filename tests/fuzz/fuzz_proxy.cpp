// Proxy settings as a player or Windows writes them: the environment's addresses and no_proxy,
// the Windows per-scheme list and bypass list, a PAC script's answer.
#include "pipeline/system/proxy_settings.h"

#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <cstdint>

// Splits one input at newlines into fields 0 to 5 and hands them to the proxy functions, first one
// by one, then together through proxy::choose. Results go unchecked, so an input fails only by
// crashing, hanging or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList fields = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(QLatin1Char('\n'));
    // value() gives an empty string past the end, so an input with fewer than six lines needs no
    // bounds check.
    const auto field = [&](int i) { return fields.value(i); };
    const QUrl target(field(0).isEmpty() ? QStringLiteral("https://download.example/a") : field(0));
    proxy::manualProxyFor(field(1), QStringLiteral("https"));
    proxy::bypassed(field(2), target);
    proxy::noProxyMatches(field(3), target.host());
    const QString problem = proxy::problemWith(field(4));
    // Only an address that problemWith accepts gets here; the message repeats it, so there is
    // something to find.
    if (problem.isEmpty())
        proxy::withoutSecrets(QStringLiteral("failed at ") + field(4), field(4));
    proxy::shownName(field(4));
    proxy::firstOfPacAnswer(field(5));
    const auto environment = [&](const char *name) {
        const QByteArray wanted(name);
        if (wanted == "https_proxy" || wanted == "HTTPS_PROXY")
            return field(4);
        if (wanted == "no_proxy" || wanted == "NO_PROXY")
            return field(3);
        return QString();
    };
    // The callback ignores its URL and always answers with field 5, even when that is empty.
    proxy::choose(target, environment, [&](const QUrl &) { return std::optional<QString>(field(5)); });
    return 0;
}
