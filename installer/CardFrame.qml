import QtQuick
import Zelvar

// A card 480 wide (less when the window leaves less), content inset 24, centred on the screen.
Rectangle {
    id: frame
    default property alias content: column.data
    property alias spacing: column.spacing
    readonly property real contentWidth: width - 2 * Theme.cardPadding

    width: Math.min(Theme.cardWidth, parent ? parent.width : Theme.cardWidth)
    height: column.implicitHeight + 2 * Theme.cardPadding
    anchors.centerIn: parent
    radius: 16
    color: Theme.card
    border.color: Theme.subtleBorder
    border.width: 1

    Column {
        id: column
        x: Theme.cardPadding
        y: Theme.cardPadding
        width: frame.contentWidth
        spacing: 16
    }
}
