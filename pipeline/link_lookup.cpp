/*
 * Fetches one page and answers with the first direct download address in it. start() gives the
 * transfer a sink that collects the body, and the outcome callback then decodes that body and
 * searches it. Failures are stamped with the lookup step before they go out, and m_cancelled
 * silences an outcome that still arrives after cancel().
 */
#include "pipeline/link_lookup.h"

#include "pipeline/download_status.h"
#include "pipeline/run_details.h"
#include "pipeline/texts.h"

#include <QRegularExpression>
#include <QStringDecoder>


namespace {

// Holds the page on the worker thread, up to the cap.
class PageSink : public HttpSink {
public:
    explicit PageSink(qint64 cap) : m_cap(cap) {}

    // Returning false stops the transfer, which start() sees as Stopped. A negative length means
    // that none was given, and the cap is then left to body(). The comma expression sets
    // m_tooLarge and still yields false.
    bool head(const HttpHead &head) override
    {
        m_head = head;
        if (head.status != 200)
            return false;
        return head.contentLength < 0 || head.contentLength <= m_cap || (m_tooLarge = true, false);
    }
    bool body(const char *data, qint64 size) override
    {
        // Tested before the append, so the page never grows past the cap. With the default of
        // 4194304 bytes and 4194000 held, a piece of 304 still fits and one of 305 stops the
        // transfer.
        if (m_page.size() + size > m_cap) {
            m_tooLarge = true;
            return false;
        }
        m_page.append(data, size);
        return true;
    }

    // Read on the owner's thread once the transfer has ended.
    HttpHead m_head;
    QByteArray m_page;
    bool m_tooLarge = false;

private:
    qint64 m_cap;
};

} // namespace

LinkLookup::LinkLookup(Settings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings)) {}

void LinkLookup::start(const QString &pageUrl)
{
    // Shared, because the callback reads the page after this function has returned.
    auto sink = std::make_shared<PageSink>(m_settings.pageCap);
    HttpTransfer::Request request{pageUrl, {}, m_settings.caFile, m_settings.limits, lcLookup};
    m_cancelled = false;
    m_transfer.start(std::move(request), sink, [this, sink](const HttpOutcome &outcome) {
        if (m_cancelled || outcome.kind == HttpOutcome::Cancelled)
            return;
        const auto fail = [this](const Failure &failure) { emit finished(std::nullopt, failure.at(Failure::Step::Lookup)); };
        switch (outcome.kind) {
        case HttpOutcome::Cancelled:
            return;
        case HttpOutcome::Dropped:
        case HttpOutcome::Failed:
            return fail(Failure::plain(Failure::Kind::Connection, outcome.message));
        // The sink refused the answer: m_tooLarge tells a page over the cap from a status other
        // than 200.
        case HttpOutcome::Stopped:
            return fail(Failure::raised(Failure::Kind::PageNotLoaded,
                                        sink->m_tooLarge ? texts::pageTooLarge(formatSize(m_settings.pageCap))
                                                         : texts::PageNotLoaded));
        case HttpOutcome::Complete:
            break;
        }
        const auto text = decodePage(sink->m_page, sink->m_head.contentType);
        if (const auto *failure = std::get_if<Failure>(&text))
            return fail(*failure);
        if (auto link = findDirectLink(std::get<QString>(text)))
            return emit finished(link, std::nullopt);
        fail(Failure::raised(Failure::Kind::LinkNotFound, texts::LinkNotFound));
    });
}

void LinkLookup::cancel()
{
    // Set before the transfer is cancelled, so an outcome already on its way finds it.
    m_cancelled = true;
    m_transfer.cancel();
}

OrFailure<QString> LinkLookup::decodePage(const QByteArray &body, const QByteArray &contentType)
{
    static const QRegularExpression charsetPattern(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
    const auto match = charsetPattern.match(QString::fromLatin1(contentType));
    QStringDecoder decoder;
    if (match.hasMatch())
        decoder = QStringDecoder(match.captured(1).toLatin1().constData(), QStringDecoder::Flag::Stateless);
    // A decoder made without a name is invalid too, so this one test covers both a missing and an
    // unknown charset.
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return Failure::raised(Failure::Kind::PageNotLoaded, texts::pageNotValidIn(match.captured(1)));
    return text;
}

std::optional<QString> LinkLookup::findDirectLink(const QString &pageText)
{
    // The match is case-sensitive and wants double quotes; the capture ends before the closing
    // one.
    static const QRegularExpression linkPattern(QStringLiteral("href=\"(https://download[^\"]*)\""));
    const auto match = linkPattern.match(pageText);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}
