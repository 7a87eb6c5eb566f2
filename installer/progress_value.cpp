/*
 * Presents a ProgressValue item to assistive technology as a read-only progress bar. The item's
 * constructor registers a factory, through which Qt obtains a ProgressAccessible for such an item.
 * That object keeps no figures of its own and reads the item at each question. The item's setters
 * drop unchanged input, store, signal, and then announce the change if accessibility is active.
 */
#include "installer/progress_value.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleValueInterface>
#include <QQuickWindow>

namespace {

class ProgressAccessible : public QAccessibleObject, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(ProgressValue *item) : QAccessibleObject(item) {}

    ProgressValue *item() const { return static_cast<ProgressValue *>(object()); }

    QAccessibleInterface *parent() const override
    {
        // The nearest accessible item above, else the window.
        for (QQuickItem *above = item()->parentItem(); above; above = above->parentItem())
            if (QAccessibleInterface *found = QAccessible::queryAccessibleInterface(above))
                return found;
        return item()->window() ? QAccessible::queryAccessibleInterface(item()->window()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QWindow *window() const override { return item()->window(); }
    QString text(QAccessible::Text type) const override
    {
        if (type == QAccessible::Name)
            return item()->name();
        // The percent sign fits because the range is 0 to 100: a value of 42.5 reads "42.5 %".
        if (type == QAccessible::Value)
            return QString::number(item()->value()) + QStringLiteral(" %");
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::ProgressBar; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !item()->isVisible();
        state.offscreen = !item()->isVisible();
        state.readOnly = true;
        return state;
    }
    QRect rect() const override
    {
        const QPointF topLeft = item()->mapToGlobal(QPointF(0, 0));
        return QRect(topLeft.toPoint(), QSize(qRound(item()->width()), qRound(item()->height())));
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Qt finds the value interface through this cast, not through the inheritance. The
        // static_cast matters: the second base lies at another address than the object's start,
        // and a void pointer cannot correct that later.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }
    QVariant currentValue() const override { return item()->value(); }
    void setCurrentValue(const QVariant &) override {} // shown, not set
    QVariant maximumValue() const override { return item()->to(); }
    QVariant minimumValue() const override { return item()->from(); }
    QVariant minimumStepSize() const override { return 0.1; }
};

QAccessibleInterface *progressAccessible(const QString &, QObject *object)
{
    // A null answer leaves objects of other classes to the other factories.
    if (auto *item = qobject_cast<ProgressValue *>(object))
        return new ProgressAccessible(item);
    return nullptr;
}

} // namespace

ProgressValue::ProgressValue(QQuickItem *parent) : QQuickItem(parent)
{
    // A static initializer runs once, however many items are made; the comma expression gives it a
    // value, as installFactory returns none.
    static const bool installed = (QAccessible::installFactory(progressAccessible), true);
    (void)installed;
}

void ProgressValue::setValue(qreal value)
{
    // qFuzzyCompare is relative and hardly tolerates any difference next to 0, so both sides are
    // moved up by 1. The value is stored as given, not clamped to from() and to().
    if (qFuzzyCompare(value + 1, m_value + 1))
        return;
    m_value = value;
    emit valueChanged();
    // Sent after m_value is set: a reader that answers the event by asking for currentValue() gets
    // the new figure.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

void ProgressValue::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}
