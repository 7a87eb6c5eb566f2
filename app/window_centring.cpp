#include "app/window_centring.h"

QPoint centredWindowPosition(const std::vector<DisplayInfo> &displays, int primaryIndex, QPoint pointer,
                             QSize windowSize)
{
    if (displays.empty())
        return {0, 0};
    const DisplayInfo *chosen = nullptr;
    for (const auto &display : displays) {
        // The visible position with the full size: the rectangle the pointer is tested against.
        const QPoint topLeft = display.visible ? display.visible->topLeft() : QPoint(0, 0);
        if (QRect(topLeft, display.geometry.size()).contains(pointer)) {
            chosen = &display;
            break;
        }
    }
    if (!chosen)
        chosen = &displays.at(primaryIndex >= 0 && primaryIndex < int(displays.size()) ? primaryIndex : 0);
    const QPoint origin = chosen->visible ? chosen->visible->topLeft() : QPoint(0, 0);
    const QSize area = chosen->visible ? chosen->visible->size() : chosen->geometry.size();
    return {origin.x() + area.width() / 2 - windowSize.width() / 2,
            origin.y() + area.height() / 2 - windowSize.height() / 2};
}
