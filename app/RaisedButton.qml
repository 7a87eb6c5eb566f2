import QtQuick
import QtQuick.Controls.Material
import Zelvar

// A raised button in the theme's default style; the screen's buttons override the look.
Button {
    id: control
    property color backgroundColor: Theme.buttonBackground
    property color foregroundColor: Theme.buttonForeground
    property real cornerRadius: Theme.buttonRadius

    // The shape covers the whole button: the style's own insets would draw it 12 shorter, and the
    // label would sit 6, not 12, from the drawn edges.
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    leftPadding: Theme.buttonPaddingH
    rightPadding: Theme.buttonPaddingH
    topPadding: Theme.buttonPaddingV
    bottomPadding: Theme.buttonPaddingV
    Material.elevation: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        textFormat: Text.PlainText
        text: control.text
        color: control.foregroundColor
        font.pixelSize: 15
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitHeight: 44
        radius: control.cornerRadius
        color: control.down ? Qt.darker(control.backgroundColor, 1.15)
                            : control.hovered ? Qt.lighter(control.backgroundColor, 1.08) : control.backgroundColor
        border.width: control.visualFocus ? 2 : 0
        border.color: "#FFFFFFFF"
    }
}
