#include "pipeline/link_lookup.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStringDecoder>

namespace LinkLookup {

namespace {
// Redirects followed, at most five in a row, never from https down to http.
QNetworkRequest pageRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    return request;
}
} // namespace

void fetch(const QString &pageUrl, QObject *context, Done done)
{
    auto *client = new QNetworkAccessManager(context);
    QNetworkReply *reply = client->get(pageRequest(QUrl(pageUrl)));
    QObject::connect(reply, &QNetworkReply::finished, client, [client, reply, done = std::move(done)] {
        reply->deleteLater();
        client->deleteLater(); // the client lives for this one request
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() && reply->error() != QNetworkReply::NoError) {
            done(std::nullopt, Failure::platform(reply->errorString()));
            return;
        }
        if (reply->error() == QNetworkReply::TooManyRedirectsError
            || reply->error() == QNetworkReply::InsecureRedirectError) {
            done(std::nullopt, Failure::platform(reply->errorString()));
            return;
        }
        if (status.toInt() != 200) {
            done(std::nullopt, Failure::raised(QStringLiteral("Failed to load MediaFire page")));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            done(std::nullopt, Failure::platform(reply->errorString()));
            return;
        }
        Failure failure;
        const auto text = decodePage(reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), failure);
        if (!text) {
            done(std::nullopt, failure);
            return;
        }
        if (auto link = findDirectLink(*text))
            done(link, std::nullopt);
        else
            done(std::nullopt, Failure::raised(QStringLiteral("Could not find direct download link")));
    });
}

std::optional<QString> decodePage(const QByteArray &body, const QByteArray &contentType, Failure &failure)
{
    static const QRegularExpression charsetPattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const auto match = charsetPattern.match(QString::fromLatin1(contentType));
    QStringDecoder decoder;
    if (match.hasMatch())
        decoder = QStringDecoder(match.captured(1).toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        failure = Failure::raised(QStringLiteral("The page is not valid ") + match.captured(1));
        return std::nullopt;
    }
    return text;
}

std::optional<QString> findDirectLink(const QString &pageText)
{
    static const QRegularExpression linkPattern(QStringLiteral("href=\"(https://download[^\"]*)\""));
    const auto match = linkPattern.match(pageText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

} // namespace LinkLookup
