import QtQuick
import QtQuick.Controls.Material
import Zelvar

// Step 1: the folder; step 2: the download.
CardFrame {
    id: card
    required property DownloaderWidgetState installer
    objectName: "setupCard"
    // Back from a run (a failure, say) with the folder chosen: Enter tries again.
    Component.onCompleted: if (installer.hasSelectedDirectory) downloadButton.forceActiveFocus(Qt.TabFocusReason)

    Row {
        width: card.contentWidth
        spacing: 12
        StepBadge { number: "1"; badgeColor: Theme.downloadBlue; anchors.verticalCenter: parent.verticalCenter }
        Rectangle {
            id: chooser
            objectName: "folderChooser"
            width: card.contentWidth - 12 - 32
            height: 48
            radius: 10
            color: chooserArea.containsMouse ? "#14FFFFFF" : "transparent"
            border.color: activeFocus ? "#FFFFFFFF" : "#4DFFFFFF"
            border.width: activeFocus ? 2 : 1
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: card.installer.folderBoxText
            Accessible.description: Texts.chooseFolderHelp
            // Opened on the next turn: the dialog waits for the player, and a screen reader's press
            // must have its answer before that.
            Accessible.onPressAction: Qt.callLater(card.installer._selectDirectory)
            Keys.onReturnPressed: card.installer._selectDirectory()
            Keys.onEnterPressed: card.installer._selectDirectory()
            Keys.onSpacePressed: card.installer._selectDirectory()

            Icon { id: folderIcon; name: "folder"; width: 20; height: 20; color: "#FF93C5FD"
                   anchors.left: parent.left; anchors.leftMargin: 12; anchors.verticalCenter: parent.verticalCenter }
            Text {
                textFormat: Text.PlainText
                objectName: "folderBoxText"
                anchors.left: folderIcon.right; anchors.leftMargin: 10
                anchors.right: chevron.left; anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: card.installer.folderBoxText
                color: "white"
                font.pixelSize: 14
                // Shown whole: a text that does not fit at 14 px is drawn a little smaller.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                elide: Text.ElideRight
            }
            Icon { id: chevron; name: "chevron"; width: 18; height: 18; color: "#B3FFFFFF"
                   anchors.right: parent.right; anchors.rightMargin: 12; anchors.verticalCenter: parent.verticalCenter }
            MouseArea {
                id: chooserArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: card.installer._selectDirectory()
            }
        }
    }

    Rectangle {
        objectName: "selectedLocation"
        visible: card.installer.hasSelectedDirectory
        width: card.contentWidth
        height: 36
        radius: 8
        color: "#1A059669"
        Row {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            Rectangle { width: 8; height: 8; radius: 4; color: Theme.green; anchors.verticalCenter: parent.verticalCenter }
            Text { id: locationLabel; text: Texts.selectedLocationLabel; textFormat: Text.PlainText; color: "#FFD1D5DB"; font.pixelSize: 13
                   anchors.verticalCenter: parent.verticalCenter }
            Text {
                textFormat: Text.PlainText
                objectName: "selectedLocationText"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width - 16 - locationLabel.width - 16
                anchors.verticalCenter: parent.verticalCenter
                text: card.installer.selectedLocationText
                color: "white"; font.pixelSize: 13; font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    Text {

        textFormat: Text.PlainText
        objectName: "hint"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: card.installer.hasSelectedDirectory
        width: card.contentWidth
        text: Texts.downloadHint
        color: Theme.statusGrey
        font.pixelSize: 13
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
    }

    Row {
        width: card.contentWidth
        spacing: 12
        StepBadge { number: "2"; badgeColor: Theme.green; anchors.verticalCenter: parent.verticalCenter }
        RaisedButton {
            id: downloadButton
            objectName: "downloadButton"
            width: card.contentWidth - 12 - 32
            height: 48
            text: Texts.downloadButton
            readonly property bool ready: card.installer.hasSelectedDirectory
            backgroundColor: ready ? Theme.green : Qt.rgba(0x37 / 255, 0x41 / 255, 0x51 / 255, 0.5)
            foregroundColor: ready ? "white" : Qt.rgba(1, 1, 1, 0.5)
            cornerRadius: 10
            Accessible.description: ready ? "" : Texts.chooseFolderFirst
            onClicked: card.installer._downloadAndExtract()
            contentItem: Item {
                Row {
                objectName: "downloadButtonContent"
                anchors.centerIn: parent
                spacing: 8
                Icon { id: dlIcon; name: "download"; width: 20; height: 20; color: downloadButton.foregroundColor
                       anchors.verticalCenter: parent.verticalCenter }
                Text { id: dlLabel; text: downloadButton.text; textFormat: Text.PlainText; color: downloadButton.foregroundColor
                       font.pixelSize: 15; font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
                }
            }
        }
    }

    component StepBadge: Rectangle {
        property string number
        property color badgeColor
        width: 32; height: 32; radius: 16
        color: badgeColor
        Text { anchors.centerIn: parent; text: parent.number; textFormat: Text.PlainText; color: "white"; font.pixelSize: 15; font.bold: true }
    }
}
