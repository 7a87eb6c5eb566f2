#include "app/screen_loader.h"

#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

QQuickWindow *loadInstallerUi(QQmlApplicationEngine &engine)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    static const bool styled = [] {
        QQuickStyle::setStyle(QStringLiteral("Material")); // once, before any Controls are loaded
        return true;
    }();
    Q_UNUSED(styled);
    // The colour emoji font comes right after the text font, so symbols such as the
    // desktop in the welcome text are drawn in colour rather than by a monochrome fallback.
    QFont font = QGuiApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans"), QStringLiteral("Noto Color Emoji")});
    QGuiApplication::setFont(font);

    engine.addImportPath(QStringLiteral(":/")); // where the Zelvar module's qmldir lies
    engine.load(QUrl(QStringLiteral("qrc:/Zelvar/app/MyApp.qml")));
    if (engine.rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
}
