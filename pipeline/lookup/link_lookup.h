#pragma once
// Finds the direct download link for the share address: one GET with a browser's headers. An
// answer that is the file itself gives its address at once, from its head; a page is read up to a
// cap, decoded by its charset and read by share_page. A page that asks for a wait is waited for
// (a countdown, at most a few minutes) and looked at once more; a repair or continue page is
// followed once.
#include "pipeline/common/failure.h"
#include "pipeline/download/http_transfer.h"
#include "pipeline/lookup/share_page.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// Like every step of the install (the link lookup, the download, the extraction): after start(),
// finished() is emitted exactly once, on a later turn of the event loop, unless cancel() comes
// first; after cancel() the step emits nothing more.
class LinkLookup : public QObject {
    Q_OBJECT
public:
    // How long the waits are; the tests shorten them.
    struct Timing {
        int secondMs = 1000;         // one second of the host's countdowns
        qint64 longestWait = 5 * 60; // seconds; a longer wait is a failure that says how long
        int continuePauseMs = 2000;  // before a repair or continue link is followed
    };
    struct Settings {
        QString caFile; // empty: the system's certificate store
        HttpLimits limits;
        qint64 pageCap = 4 * 1024 * 1024; // a larger page is an error, never held whole
        Timing timing;
    };

    explicit LinkLookup(Settings settings, QObject *parent = nullptr);

    void start(const QString &pageUrl);
    // Ends the request or the wait at once; no finished() follows.
    void cancel();

    // The body as text by the charset of the content type, ISO-8859-1 when none or an unknown one.
    static OrFailure<QString> decodePage(const QByteArray &body, const QByteArray &contentType);
    // The failure a page that gives no link stands for (any kind but Link, Wait and Continue).
    static Failure failureFor(const share_page::Reading &reading, const QString &pageUrl);

signals:
    // Exactly one of the two is set.
    void finished(std::optional<QString> link, std::optional<Failure> failure);
    // The host asked for a wait: the seconds left, once at its start and once a second.
    void waiting(qint64 secondsLeft);

private:
    void request(const QString &url);
    void onPage(int status, const QString &text, const QString &answeredUrl);
    void fail(const Failure &failure);

    Settings m_settings;
    QString m_pageUrl;
    bool m_cancelled = false;
    bool m_waited = false;   // a wait is kept once; a second one is a failure
    bool m_followed = false; // a repair or continue link is followed once
    qint64 m_secondsLeft = 0;
    QTimer m_timer;
    HttpTransfer m_transfer;
};
