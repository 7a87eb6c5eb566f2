#pragma once
// The progress bar as a screen reader reads it: an item of role ProgressBar whose value, minimum
// and maximum are there to read (Qt Quick 6.4 gives a value only to sliders, spin boxes, dials
// and scroll bars), and whose changes are announced.
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class ProgressValue : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(qreal from READ from CONSTANT)
    Q_PROPERTY(qreal to READ to CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
public:
    explicit ProgressValue(QQuickItem *parent = nullptr);

    qreal value() const { return m_value; }
    void setValue(qreal value);
    qreal from() const { return 0; }
    qreal to() const { return 100; }
    QString name() const { return m_name; }
    void setName(const QString &name);

signals:
    void valueChanged();
    void nameChanged();

private:
    qreal m_value = 0;
    QString m_name;
};
