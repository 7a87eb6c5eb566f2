import QtQuick
import QtQuick.Controls
import Zelvar

// The installer screen: one state, one of three cards, and the banner above the page.
Item {
    id: screen
    readonly property alias installer: installerStateObject

    DownloaderWidgetState { id: installerStateObject; objectName: "installerState" }

    Component.onCompleted: installerStateObject.attach(screen)
    Component.onDestruction: installerStateObject.tearDown()

    Loader {
        id: cardLoader
        anchors.fill: parent
        sourceComponent: installerStateObject.card === "progress" ? progressCard
                       : installerStateObject.card === "success" ? successCard : setupCard
    }
    // Each card says how far down its controls go (its last row of buttons ends its content): a
    // banner never covers them. The progress card has none to press.
    Component { id: setupCard; Item { readonly property real controlsBottom: card.y + card.height - Theme.cardPadding
                                       SetupCard { id: card; installer: installerStateObject } } }
    Component { id: progressCard; Item { readonly property real controlsBottom: 0
                                          ProgressCard { installer: installerStateObject } } }
    Component { id: successCard; Item { readonly property real controlsBottom: card.y + card.height - Theme.cardPadding
                                         SuccessCard { id: card; installer: installerStateObject } } }

    // A press anywhere on the screen takes the banner away and still reaches the control under
    // it: the handler only watches, so the controls keep their presses and their cursors.
    Item {
        objectName: "pressDetector"
        anchors.fill: parent
        z: 1000
        PointHandler {
            acceptedButtons: Qt.AllButtons
            onActiveChanged: if (active) installerStateObject._removeOverlay()
        }
    }

    Loader {
        id: bannerLoader
        parent: Overlay.overlay
        // A new banner item for each new message: it appears as a new alert, which screen
        // readers announce (Qt 6.4 sends nothing when an alert's bound name changes).
        readonly property BannerEntry entry: installerStateObject._overlayEntry
        onEntryChanged: {
            active = false;
            active = entry !== null;
        }
        Component.onCompleted: active = entry !== null
        active: false
        anchors.left: parent ? parent.left : undefined
        anchors.right: parent ? parent.right : undefined
        anchors.bottom: parent ? parent.bottom : undefined
        anchors.margins: 16
        z: 10
        // Room from below the card's controls to the bottom margin, in the overlay's coordinates.
        readonly property real keepClear: {
            const item = cardLoader.item;
            if (!item || item.controlsBottom <= 0 || !parent)
                return 0;
            screen.height; screen.y; item.height; // follow the layout
            return item.mapToItem(parent, 0, item.controlsBottom).y + 8;
        }
        sourceComponent: MessageBanner {
            entry: bannerLoader.entry
            onDetailsRequested: installerStateObject.copyDetails()
            maxHeight: bannerLoader.keepClear > 0 && bannerLoader.parent
                       ? bannerLoader.parent.height - 16 - bannerLoader.keepClear : -1
        }
    }
}
