import QtQuick
import Zelvar

// The install is done: open SA-MP or close.
CardFrame {
    id: card
    required property DownloaderWidgetState installer
    objectName: "successCard"
    // Enter goes on: the focus (with its ring) is on the client's button once the install is done.
    Component.onCompleted: openButton.forceActiveFocus(Qt.TabFocusReason)

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 56; height: 56; radius: 28
        color: Theme.green
        Icon { anchors.centerIn: parent; width: 30; height: 30; name: "check"; strokeWidth: 2.5 }
    }
    Text {
        textFormat: Text.PlainText
        objectName: "successText"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        width: card.contentWidth
        text: card.installer._status
        color: "white"; font.pixelSize: 17; font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }

    RaisedButton {
        id: openButton
        objectName: "openSampButton"
        width: card.contentWidth
        height: 48
        text: Texts.openClientButton
        backgroundColor: "#FF2563EB"
        foregroundColor: "white"
        cornerRadius: 10
        onClicked: card.installer._launchSAMP()
        contentItem: Item {
            Row {
                anchors.centerIn: parent
                Text { text: Texts.openClientButtonLead; textFormat: Text.PlainText; color: openButton.foregroundColor; font.pixelSize: 15
                       font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
                Item {
                    width: 20; height: 20
                    anchors.verticalCenter: parent.verticalCenter
                    Image {
                        objectName: "sampIcon"
                        anchors.centerIn: parent
                        source: "qrc:/assets/samp.png"
                        width: Math.min(20, implicitWidth); height: Math.min(20, implicitHeight)
                        fillMode: Image.PreserveAspectFit
                        smooth: true; mipmap: true
                    }
                }
                Item { width: 4; height: 1 }
                Text { text: Texts.openClientButtonName; textFormat: Text.PlainText; color: openButton.foregroundColor; font.pixelSize: 15
                       font.weight: Font.DemiBold; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }

    RaisedButton {
        objectName: "closeButton"
        width: card.contentWidth
        height: 48
        text: Texts.closeButton
        backgroundColor: "#FF960705"
        foregroundColor: "white"
        cornerRadius: 10
        onClicked: card.installer.closeApplication()
    }
}
