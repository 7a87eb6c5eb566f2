/*
 * Turns a share address into a direct download link, over several requests if need be. The
 * callback of request() either takes the address of an answer that is a file, or hands the decoded
 * page to onPage(), which acts on what share_page::read() made of it. Wait and continue pages lead
 * back into request() through the one timer. m_waited and m_followed, reset by start(), allow each
 * detour once, so a lookup calls request() at most three times.
 */
#include "pipeline/lookup/link_lookup.h"

#include "pipeline/download/download_status.h"
#include "pipeline/common/run_details.h"
#include "pipeline/common/texts.h"

#include <QRegularExpression>
#include <QStringDecoder>


namespace {

// Holds the page on the worker thread, up to the cap. An answer that is the file itself is
// stopped at its head: none of its body is read.
class PageSink : public HttpSink {
public:
    explicit PageSink(qint64 cap) : m_cap(cap) {}

    // Lets a body through only for a page with status 200, 403, 429 or 503. A 404 stops here, and
    // so does a file sent with 503; m_isFile is set for status 200 alone, so a refused file never
    // passes for the link.
    bool head(const HttpHead &head) override
    {
        m_head = head;
        const bool file = share_page::isFile(head);
        if (head.status == 200 && file) {
            m_isFile = true;
            return false;
        }
        // A refusal is read too when it is a page: it may be the host's bot challenge.
        if (head.status != 200 && (file || (head.status != 403 && head.status != 429 && head.status != 503)))
            return false;
        return head.contentLength < 0 || head.contentLength <= m_cap || (m_tooLarge = true, false);
    }
    bool body(const char *data, qint64 size) override
    {
        // Counts the bytes that really arrive, since the head may have given no length.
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
    bool m_isFile = false;

private:
    qint64 m_cap;
};

} // namespace

LinkLookup::LinkLookup(Settings settings, QObject *parent) : QObject(parent), m_settings(std::move(settings))
{
    // Each timeout is started by hand, so the countdown can decide after every second whether
    // another one follows.
    m_timer.setSingleShot(true);
}

void LinkLookup::start(const QString &pageUrl)
{
    m_pageUrl = pageUrl;
    m_cancelled = m_waited = m_followed = false;
    request(pageUrl);
}

void LinkLookup::request(const QString &url)
{
    // Each request gets a fresh sink, so nothing of a wait page is left over when the address is
    // looked at again.
    auto sink = std::make_shared<PageSink>(m_settings.pageCap);
    HttpTransfer::Request request{url, {http::PageAccept, http::PageAcceptLanguage}, m_settings.caFile, m_settings.limits,
                                  lcLookup};
    m_transfer.start(std::move(request), sink, [this, sink](const HttpOutcome &outcome) {
        if (m_cancelled || outcome.kind == HttpOutcome::Cancelled)
            return;
        switch (outcome.kind) {
        case HttpOutcome::Cancelled:
            return;
        case HttpOutcome::Dropped:
        case HttpOutcome::Failed:
            return fail(Failure::plain(Failure::Kind::Connection, outcome.message));
        case HttpOutcome::Stopped:
            // Tested first, because a stop at a file is a success: the address the answer came
            // from is the link.
            if (sink->m_isFile) {
                qCInfo(lcLookup).noquote() << "the share address answers with the file itself:"
                                           << outside::shown(sink->m_head.url);
                return emit finished(sink->m_head.url, std::nullopt);
            }
            return fail(Failure::raised(Failure::Kind::PageNotLoaded,
                                        sink->m_tooLarge ? texts::pageTooLarge(formatSize(m_settings.pageCap))
                                                         : texts::PageNotLoaded));
        case HttpOutcome::Complete:
            break;
        }
        // Complete does not mean status 200: a refusal that is a page gets here too, which is why
        // its status goes along to onPage().
        const auto text = decodePage(sink->m_page, sink->m_head.contentType);
        if (const auto *failure = std::get_if<Failure>(&text))
            return fail(*failure);
        onPage(sink->m_head.status, std::get<QString>(text), sink->m_head.url);
    });
}

// Either ends the lookup with finished() or arms the timer for one more request.
void LinkLookup::onPage(int status, const QString &text, const QString &answeredUrl)
{
    using Kind = share_page::Reading::Kind;
    const share_page::Reading reading = share_page::read(text, answeredUrl);
    if (reading.kind != Kind::Link)
        qCInfo(lcLookup).noquote() << "the share page says:" << share_page::kindName(reading.kind)
                                   << (reading.number ? QStringLiteral("(errno %1)").arg(reading.number) : QString())
                                   << (reading.kind == Kind::Wait ? QStringLiteral("(%1 s)").arg(reading.seconds) : QString());
    // A refusal that is not one the page explains stays what it was.
    if (status != 200 && reading.kind != Kind::BotCheck && reading.kind != Kind::Unavailable && reading.kind != Kind::Wait)
        return fail(Failure::raised(Failure::Kind::PageNotLoaded, texts::PageNotLoaded));
    // With a status other than 200, only BotCheck, Unavailable and Wait get this far; a link found
    // on a 403 page is not used.
    switch (reading.kind) {
    case Kind::Link:
        return emit finished(reading.link, std::nullopt);
    case Kind::Wait:
        if (m_waited)
            return fail(Failure::plain(Failure::Kind::HostBusy, texts::HostStillWaiting));
        // With the default limit of 300 seconds, a wait of 300 is kept and one of 301 fails at
        // once.
        if (reading.seconds > m_settings.timing.longestWait)
            return fail(Failure::plain(Failure::Kind::HostBusy, reading.limit ? texts::hostLimitTooLong(reading.seconds)
                                                                               : texts::hostBusyTooLong(reading.seconds)));
        m_waited = true;
        m_secondsLeft = reading.seconds;
        // The timer also serves the pause before a continue link. Without the disconnect, the slot
        // of an earlier pause would fire during the countdown and send its request again.
        m_timer.disconnect();
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // For a wait of 3 seconds, waiting() reports 3, 2 and 1, and the third timeout sends
            // the request.
            if (--m_secondsLeft > 0) {
                emit waiting(m_secondsLeft);
                return m_timer.start(m_settings.timing.secondMs);
            }
            qCInfo(lcLookup) << "waited as the host asked: looking again";
            request(m_pageUrl);
        });
        emit waiting(m_secondsLeft);
        // A wait of 0 seconds still goes through the timer, so the next request starts from the
        // event loop and not inside the callback of the transfer that just ended.
        return m_timer.start(m_secondsLeft > 0 ? m_settings.timing.secondMs : 0);
    case Kind::Continue:
        // A second continue page leaves the switch and ends as LinkNotFound.
        if (!m_followed) {
            m_followed = true;
            m_timer.disconnect();
            // The link is copied into the slot, because the reading is gone by the time the timer
            // fires.
            connect(&m_timer, &QTimer::timeout, this, [this, link = reading.link] { request(link); });
            return m_timer.start(m_settings.timing.continuePauseMs);
        }
        break;
    default:
        break;
    }
    fail(failureFor(reading, m_pageUrl));
}

Failure LinkLookup::failureFor(const share_page::Reading &reading, const QString &pageUrl)
{
    using Kind = share_page::Reading::Kind;
    switch (reading.kind) {
    case Kind::Removed:
        return Failure::plain(Failure::Kind::FileRemoved, texts::fileRemoved(reading.number));
    case Kind::Captcha:
        return Failure::plain(Failure::Kind::NeedsBrowser, texts::captchaAsked(pageUrl));
    case Kind::Password:
        return Failure::plain(Failure::Kind::NeedsBrowser, texts::passwordAsked(pageUrl));
    case Kind::Malware:
        return Failure::plain(Failure::Kind::NeedsBrowser, texts::malwareAdvisory(pageUrl));
    case Kind::BotCheck:
        return Failure::plain(Failure::Kind::BotCheck, texts::BotCheck);
    case Kind::Unavailable:
        return Failure::plain(Failure::Kind::HostBusy, texts::HostUnavailable);
    case Kind::Wait:
        return Failure::plain(Failure::Kind::HostBusy, texts::HostStillWaiting);
    // Continue can arrive here from onPage() once a link has been followed; it then counts as a
    // page without a link.
    case Kind::Link:
    case Kind::Continue:
    case Kind::Nothing:
        break;
    }
    return Failure::raised(Failure::Kind::LinkNotFound, texts::LinkNotFound);
}

void LinkLookup::fail(const Failure &failure)
{
    emit finished(std::nullopt, failure.at(Failure::Step::Lookup));
}

void LinkLookup::cancel()
{
    // The flag covers an outcome still on its way, and the timer is stopped because no transfer
    // runs during a countdown or a pause.
    m_cancelled = true;
    m_timer.stop();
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
    // ISO-8859-1 gives every byte a character, so this fallback cannot fail.
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    QString text = decoder.decode(body);
    // The Stateless flag treats the body as complete, so a character cut off at its end is an
    // error as well. Failing here keeps replacement characters out of a link.
    if (decoder.hasError())
        return Failure::raised(Failure::Kind::PageNotLoaded, texts::pageNotValidIn(match.captured(1)));
    return text;
}
