#pragma once
// Requests made the same way by the lookup and the download: redirects followed, at most
// five in a row, never from https down to http.
#include <QNetworkRequest>
#include <QUrl>

inline QNetworkRequest makeGetRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    return request;
}
