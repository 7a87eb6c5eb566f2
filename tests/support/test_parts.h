#pragma once
// A long test program run as parts that ctest runs side by side: "--only f,g" runs those test
// functions, "--except f,g" all the others; any other argument goes to Qt Test as it is.
#include <QMetaMethod>
#include <QObject>
#include <QStringList>
#include <QTest>

namespace test_parts {

inline int exec(QObject *test, QStringList args)
{
    QStringList only, except;
    for (qsizetype i = 1; i + 1 < args.size();) {
        if (args[i] == QLatin1String("--only") || args[i] == QLatin1String("--except")) {
            (args[i] == QLatin1String("--only") ? only : except) << args[i + 1].split(QLatin1Char(','));
            args.remove(i, 2);
        } else {
            ++i;
        }
    }
    if (only.isEmpty() && except.isEmpty())
        return QTest::qExec(test, args);
    const QStringList fixtures{"initTestCase", "cleanupTestCase", "init", "cleanup"};
    QStringList functions;
    const QMetaObject *meta = test->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0 || fixtures.contains(name) || name.endsWith(QLatin1String("_data")))
            continue;
        if ((only.isEmpty() || only.contains(name)) && !except.contains(name))
            functions << name;
    }
    for (const QString &name : only)
        if (!functions.contains(name)) {
            qCritical("no test function %s", qPrintable(name));
            return 1;
        }
    return QTest::qExec(test, args + functions);
}

} // namespace test_parts
