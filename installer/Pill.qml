import QtQuick

// A small rounded box around a short text.
Rectangle {
    id: pill
    property alias text: label.text
    property color textColor: "#FFE5E7EB"
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 6
    radius: height / 2
    color: "#1FFFFFFF"
    visible: text.length > 0
    Accessible.role: Accessible.StaticText
    Accessible.name: text
    Text {
        textFormat: Text.PlainText
        id: label
        anchors.centerIn: parent
        color: pill.textColor
        font.pixelSize: 12
        font.weight: Font.DemiBold
    }
}
