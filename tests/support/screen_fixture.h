#pragma once
// The real installer window, loaded from its QML and rendered offscreen.
#include "app/screen_loader.h"
#include "installer/downloader_widget_state.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

class ScreenFixture {
public:
    // Loads MyApp with these services, shows the window at 600 × 490 and waits for a frame.
    bool open(const InstallerServices &services)
    {
        InstallerServices::current() = services;
        engine = std::make_unique<QQmlApplicationEngine>();
        window = loadInstallerUi(*engine);
        if (!window)
            return false;
        window->resize(600, 490);
        window->show();
        state = window->findChild<DownloaderWidgetState *>(QStringLiteral("installerState"));
        if (!state)
            return false;
        return QTest::qWaitForWindowExposed(window) && settle();
    }

    // The window closed and gone with what it drew: its scene graph lets go of its textures only
    // while the window still exists.
    void close()
    {
        if (window) {
            window->close();
            window->releaseResources();
            QCoreApplication::processEvents();
        }
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window = nullptr;
        state = nullptr;
    }

    // Lets the coalesced redraw, the bindings and the deferred deletions run, then renders one frame.
    bool settle()
    {
        const bool settled = QTest::qWaitFor([this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            return !state || !state->hasPendingRedraw();
        }, 5000);
        window->grabWindow();
        QCoreApplication::processEvents();
        return settled;
    }

    QQuickItem *item(const QString &name) const
    {
        return window->contentItem()->findChild<QQuickItem *>(name) ?: overlayItem(name);
    }

    // Visible on screen: the item and all its parents.
    bool shows(const QString &name) const
    {
        for (QQuickItem *it = item(name); it; it = it->parentItem())
            if (!it->isVisible() || it->opacity() == 0)
                return false;
        return item(name) != nullptr;
    }

    QString text(const QString &name) const
    {
        QQuickItem *it = item(name);
        return it ? it->property("text").toString() : QString();
    }

    void pressOn(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton) const
    {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window, button, Qt::NoModifier, centre.toPoint());
        QCoreApplication::processEvents();
    }

    void pressAt(QPoint scenePoint) const
    {
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, scenePoint);
        QCoreApplication::processEvents();
    }

    // Saves a frame when ZELVAR_SCREENSHOT_DIR names a folder (the screenshot script sets it).
    void screenshot(const QString &name) const
    {
        const QString folder = qEnvironmentVariable("ZELVAR_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    DownloaderWidgetState *state = nullptr;

private:
    QQuickItem *overlayItem(const QString &name) const
    {
        for (QObject *child : window->findChildren<QQuickItem *>(name))
            return qobject_cast<QQuickItem *>(child);
        return nullptr;
    }
};
