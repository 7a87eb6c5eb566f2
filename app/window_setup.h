#pragma once
#include <QColor>
#include <QSize>
#include <QString>

#include "pipeline/common/texts.h"

class QWindow;

namespace window_options {
inline constexpr QSize InitialSize{600, 490};
inline constexpr QSize MinimumSize{600, 490};
inline constexpr QSize MaximumSize{1200, 1200};
inline constexpr QRgb Background = 0xE4222121;
inline const QString Title = texts::WindowTitle;
} // namespace window_options

// Normal state, size, centre, size limits, background and title, in that order.
void applyWindowOptions(QWindow *window);
// Creates the native window and darkens its caption, then shows and focuses it.
void showMainWindow(QWindow *window);
