#include "app/drawing.h"

#include "pipeline/common/texts.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSGRendererInterface>

void chooseDrawing()
{
    if (qEnvironmentVariableIsSet("QSG_RHI_BACKEND") || qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

void watchDrawing(QQuickWindow *window, DrawingFailureReport report)
{
    if (!report) {
        report = [window](const QString &reason) {
            window->hide();
            QMessageBox::critical(nullptr, texts::WindowTitle, texts::DrawingFailed + reason);
        };
    }
    // Connected, the signal replaces Qt's own abort; it may come again for later frames.
    QObject::connect(window, &QQuickWindow::sceneGraphError, window,
                     [report = std::move(report), reported = false](QQuickWindow::SceneGraphError, const QString &message) mutable {
                         if (reported)
                             return;
                         reported = true;
                         report(message);
                         QCoreApplication::exit(DrawingFailedExitCode);
                     });
}
