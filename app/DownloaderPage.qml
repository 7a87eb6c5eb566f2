import QtQuick
import QtQuick.Controls.Material
import Zelvar

// The page frame: a dark rounded panel over the whole window, the installer screen inset 16.
Page {
    id: page
    padding: 0
    // One page, no tab: a screen reader names it as the window.
    Accessible.role: Accessible.Pane
    Accessible.name: Texts.windowTitle
    background: Rectangle { color: Theme.pageBackground }

    Rectangle {
        id: panel
        objectName: "panel"
        anchors.fill: parent
        color: Theme.panel
        radius: 10

        DownloaderWidget {
            objectName: "downloaderWidget"
            anchors.fill: parent
            anchors.margins: 16
        }
    }
}
