#pragma once
// Text that comes from outside (a share page, a server's answer, the HTTP library quoting one, an
// archive) as it goes into a message: always shown as plain text, and made harmless here first.
#include <QString>

namespace outside {

// Control characters (line breaks, ESC, NUL...) and the characters that turn the direction of
// the text around (U+202E and its kin) are written as "\uXXXX", so that they can neither break a
// banner's lines nor make it read backwards; more than `maxLength` characters are cut, with "…".
QString shown(const QString &text, qsizetype maxLength = 300);
QString shown(const QByteArray &utf8, qsizetype maxLength = 300);

} // namespace outside
