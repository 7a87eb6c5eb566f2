#pragma once
// Finds the direct download link on the share page: one GET, the page read up to a cap,
// decoded by its charset and searched for the first href="https://download..." value.
#include "pipeline/failure.h"
#include "pipeline/http_transfer.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

// Like every step of the install (the link lookup, the download, the extraction): after start(),
// finished() is emitted exactly once, on a later turn of the event loop, unless cancel() comes
// first; after cancel() the step emits nothing more.
class LinkLookup : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString caFile; // empty: the system's certificate store
        HttpLimits limits;
        qint64 pageCap = 4 * 1024 * 1024; // a larger page is an error, never held whole
    };

    explicit LinkLookup(Settings settings, QObject *parent = nullptr);

    void start(const QString &pageUrl);
    // Ends the request at once; no finished() follows.
    void cancel();

    // The body as text by the charset of the content type, ISO-8859-1 when none or an unknown one.
    static OrFailure<QString> decodePage(const QByteArray &body, const QByteArray &contentType);
    // The first href="https://download..." value, exactly as written in the page.
    static std::optional<QString> findDirectLink(const QString &pageText);

signals:
    // Exactly one of the two is set.
    void finished(std::optional<QString> link, std::optional<Failure> failure);

private:
    Settings m_settings;
    bool m_cancelled = false;
    HttpTransfer m_transfer;
};
