/*
 * Asks for a folder in a modal dialog and calls `answer` once before pick() returns: with a
 * failure when there is no widget application, with two empty values on cancel, or with the path
 * in native separators.
 */
#include "installer/dialog_folder_picker.h"
#include "pipeline/common/texts.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QWindow>

void DialogFolderPicker::pick(const QString &title, Answer answer)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        answer(std::nullopt, Failure::plain(Failure::Kind::FolderDialog, texts::NeedsDesktop).at(Failure::Step::FolderDialog));
        return;
    }
    QFileDialog dialog(nullptr, title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly);
    dialog.setSupportedSchemes({QStringLiteral("file")});
    dialog.setWindowModality(Qt::ApplicationModal);
    // Makes the native window now; without it windowHandle() could still be null and no owner
    // could be set.
    dialog.winId();
    // Tied to the installer window, so it stays above it.
    if (QWindow *owner = QGuiApplication::focusWindow(); owner && dialog.windowHandle())
        dialog.windowHandle()->setTransientParent(owner);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        answer(std::nullopt, std::nullopt);
        return;
    }
    answer(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()), std::nullopt);
}
