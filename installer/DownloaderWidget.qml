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
    Component { id: setupCard; Item { SetupCard { installer: installerStateObject } } }
    Component { id: progressCard; Item { ProgressCard { installer: installerStateObject } } }
    Component { id: successCard; Item { SuccessCard { installer: installerStateObject } } }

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
        active: installerStateObject._overlayEntry !== null
        anchors.left: parent ? parent.left : undefined
        anchors.right: parent ? parent.right : undefined
        anchors.bottom: parent ? parent.bottom : undefined
        anchors.margins: 16
        z: 10
        sourceComponent: MessageBanner { entry: installerStateObject._overlayEntry }
    }
}
