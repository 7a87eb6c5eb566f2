#pragma once
// Finds the direct download link on the share page.
#include "pipeline/failure.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace LinkLookup {

using Done = std::function<void(std::optional<QString> link, std::optional<Failure> failure)>;

// One GET of the page on a client of its own; gives the link, or the failure.
void fetch(const QString &pageUrl, QObject *context, Done done);

// The body as text by the charset of the content type, ISO-8859-1 when none or an unknown one.
std::optional<QString> decodePage(const QByteArray &body, const QByteArray &contentType, Failure &failure);

// The first href="https://download..." value, exactly as written in the page.
std::optional<QString> findDirectLink(const QString &pageText);

} // namespace LinkLookup
