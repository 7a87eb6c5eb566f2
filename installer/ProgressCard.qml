import QtQuick
import Zelvar

// The download or extraction under way: phase, progress bar and status lines.
CardFrame {
    id: card
    required property DownloaderWidgetState installer
    objectName: "progressCard"
    readonly property bool extracting: installer.extractionPhase
    readonly property color phaseColor: extracting ? Theme.green : Theme.downloadBlue

    Item {
        width: card.contentWidth
        height: 40
        Rectangle {
            id: badge
            objectName: "phaseBadge"
            width: 40; height: 40; radius: 20
            color: card.phaseColor
            Icon { anchors.centerIn: parent; width: 22; height: 22; name: "download"
                   opacity: card.extracting ? 0 : 1
                   Behavior on opacity { NumberAnimation { duration: 300 } } }
            Icon { anchors.centerIn: parent; width: 22; height: 22; name: "zip"
                   opacity: card.extracting ? 1 : 0
                   Behavior on opacity { NumberAnimation { duration: 300 } } }
        }
        Text {
            textFormat: Text.PlainText
            objectName: "phaseTitle"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.left: badge.right; anchors.leftMargin: 12
            anchors.right: percentPill.visible ? percentPill.left : parent.right; anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: card.extracting ? Texts.extractingTitle : Texts.downloadingTitle
            color: "white"; font.pixelSize: 15; font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Pill {
            id: percentPill
            objectName: "percentPill"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !card.extracting
            text: card.installer.percentText
            color: "#333B82F6"
            textColor: "#FFBFDBFE"
        }
    }

    ProgressValue {
        objectName: "progressTrack"
        width: card.contentWidth
        height: 8
        // What a screen reader reads of the bar: its value in percent, while downloading and
        // extracting alike.
        value: Math.round(Math.max(0, Math.min(1, card.installer._progress)) * 1000) / 10
        name: card.extracting ? Texts.extractingTitle : Texts.downloadingTitle
        Accessible.role: Accessible.ProgressBar
        // The track is as long as the bar while downloading; the whole width while extracting.
        Rectangle {
            anchors.left: parent.left
            width: card.extracting ? parent.width : bar.width
            height: 8; radius: 4
            color: "#26FFFFFF"
        }
        Rectangle {
            id: bar
            objectName: "progressBar"
            anchors.left: parent.left
            height: 8; radius: 4
            // A full bar means a finished stage.
            width: card.contentWidth * Math.max(0, Math.min(1, card.installer._progress))
            color: card.phaseColor
            Behavior on width { NumberAnimation { duration: 200 } }
            Behavior on color { ColorAnimation { duration: 200 } }
        }
        Item {
            objectName: "stripe"
            anchors.fill: parent
            visible: card.extracting
            clip: true
            Rectangle {
                id: stripe
                width: parent.width * 0.3
                height: 8; radius: 4
                color: Qt.rgba(0x05 / 255, 0x96 / 255, 0x69 / 255, 0.3)
                NumberAnimation on x {
                    running: card.extracting
                    from: -stripe.width; to: card.contentWidth
                    duration: 1200; loops: Animation.Infinite
                }
            }
        }
    }

    // Status lines
    Text {
        textFormat: Text.PlainText
        objectName: "extractionStatus"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: card.extracting
        width: card.contentWidth
        text: card.installer._status
        color: Theme.statusGrey; font.pixelSize: 13
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
    }
    Item {
        visible: !card.extracting
        width: card.contentWidth
        height: Math.max(infoText.implicitHeight, speedPill.implicitHeight)
        Text {
            textFormat: Text.PlainText
            id: infoText
            objectName: "downloadInfo"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            anchors.left: parent.left
            anchors.right: speedPill.left; anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: card.installer.downloadInfo
            color: Theme.statusGrey; font.pixelSize: 13
            wrapMode: Text.WordWrap
        }
        Pill {
            id: speedPill
            objectName: "speedPill"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: card.installer.speedText
        }
    }
    Text {
        textFormat: Text.PlainText
        objectName: "timeRemaining"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        visible: !card.extracting
        width: card.contentWidth
        height: implicitHeight
        text: card.installer.timeRemainingText
        color: Theme.statusGrey; font.pixelSize: 13
    }
}
