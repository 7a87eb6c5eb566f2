#pragma once
// A failure as the user reads it in a banner: its text form is fixed by its kind.
#include <QString>

struct Failure {
    QString text; // the text form, e.g. "Exception: Could not find direct download link"

    // A failure the program raises itself, with message M: "Exception: M".
    static Failure raised(const QString &message) { return {QStringLiteral("Exception: ") + message}; }
    // The download's HTTP status failure: "HttpException: M".
    static Failure http(const QString &message) { return {QStringLiteral("HttpException: ") + message}; }
    // Failures of the network, the file system and the system carry their own text.
    static Failure platform(const QString &systemText) { return {systemText}; }
};
