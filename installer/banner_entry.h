#pragma once
// One message banner as it was fixed when shown: text, colour and layout.
#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class BannerEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the installer state")
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)
    Q_PROPERTY(bool pathLayout MEMBER pathLayout CONSTANT)
    Q_PROPERTY(QString textBefore MEMBER textBefore CONSTANT)
    Q_PROPERTY(QString path MEMBER path CONSTANT)
    Q_PROPERTY(QString textAfter MEMBER textAfter CONSTANT)
    // A failed run's banner: its last line copies the run's details.
    Q_PROPERTY(bool offersDetails MEMBER offersDetails CONSTANT)
    Q_PROPERTY(bool detailsCopied MEMBER detailsCopied NOTIFY detailsCopiedChanged)
public:
    BannerEntry(const QString &message, const QColor &color, QObject *parent = nullptr);

    // The plain message cut to `maxLines` lines as they are drawn at `width` (wrapped, in the
    // banner's font of `pixelSize`): its first lines, a count of those left out, and always its
    // last line, where what to do next is said. The message itself when it fits.
    Q_INVOKABLE QString fittedText(qreal width, int maxLines, int pixelSize = 14) const;

    QString message;
    QColor color;
    bool pathLayout = false;
    QString textBefore; // path layout: up to and including "locația: "
    QString path;       // path layout: highlighted in the pill
    QString textAfter;  // path layout: trimmed, under the pill
    bool offersDetails = false;
    bool detailsCopied = false;

signals:
    void detailsCopiedChanged();
};

namespace banner_colors {
inline const QColor Error = QColor::fromRgba(0xFFB91C1C);
inline const QColor Default = QColor::fromRgba(0xFF065F46);
inline const QColor Blue = QColor::fromRgba(0xFF005E9E);
inline const QColor Brown = QColor::fromRgba(0xFF965A26);
} // namespace banner_colors
