#pragma once
// Where the window goes: centred in the work area of the display under the mouse pointer.
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

struct DisplayInfo {
    QRect geometry;                // the whole display
    std::optional<QRect> visible;  // the work area, when the display reports one
};

QPoint centredWindowPosition(const std::vector<DisplayInfo> &displays, int primaryIndex, QPoint pointer,
                             QSize windowSize);
