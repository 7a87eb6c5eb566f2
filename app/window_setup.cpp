#include "app/window_setup.h"

#include "app/caption_style.h"
#include "app/window_centring.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

void applyWindowOptions(QWindow *window)
{
    using namespace window_options;
    window->setWindowStates(Qt::WindowNoState); // leaves full screen, maximised and minimised
    window->resize(InitialSize);

    std::vector<DisplayInfo> displays;
    int primary = 0;
    const auto screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        displays.push_back({screens[i]->geometry(), screens[i]->availableGeometry()});
        if (screens[i] == QGuiApplication::primaryScreen())
            primary = i;
    }
    window->setPosition(centredWindowPosition(displays, primary, QCursor::pos(), InitialSize));
    window->setMinimumSize(MinimumSize);
    window->setMaximumSize(MaximumSize);
    if (auto *quickWindow = qobject_cast<QQuickWindow *>(window))
        quickWindow->setColor(QColor::fromRgba(Background));
    window->setTitle(Title);
}

void showMainWindow(QWindow *window)
{
    // Styled before the first show, so the caption never appears light for a moment.
    window->create();
    setMacOsStyleTitleBar(window);
    window->show();
    window->requestActivate();
}
