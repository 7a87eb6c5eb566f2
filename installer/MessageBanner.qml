import QtQuick
import QtQuick.Controls
import Zelvar

// The one message banner, floating 16 from the window's sides and bottom.
Item {
    id: banner
    required property BannerEntry entry
    // The most it may take (-1: no limit): a longer plain message is cut to the lines that fit.
    property real maxHeight: -1
    // A press on the details line of a failed run's banner.
    signal detailsRequested()
    objectName: "messageBanner"
    height: box.height
    Accessible.role: Accessible.AlertMessage
    Accessible.name: entry ? entry.message : ""

    Rectangle {
        // soft shadow
        x: 0; y: 4
        width: box.width; height: box.height
        radius: 12
        color: "#59000000"
    }
    Rectangle {
        id: box
        objectName: "bannerBox"
        width: banner.width
        height: content.implicitHeight + 24
        radius: 12
        color: banner.entry ? banner.entry.color : "transparent"

        // Presses on the banner stay on it.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        Column {
            id: content
            x: 16; y: 12
            width: box.width - 32
            spacing: 8

            Text {
                // The message's lines as they are, one below the other: a line a little too wide
                // for the banner (the welcome text's first) is set a size or two smaller rather
                // than broken; a much longer one wraps at the normal size.
                id: plainText
                textFormat: Text.PlainText
                objectName: "bannerPlainText"
                visible: banner.entry && !banner.entry.pathLayout
                width: parent.width
                text: !banner.entry ? ""
                      : banner.maxHeight < 0 || width <= 0 ? banner.entry.message
                      : banner.entry.fittedText(width, Math.floor((banner.maxHeight - 24) / lineMetrics.lineSpacing)
                                                       - (banner.entry.offersDetails ? 1 : 0), 14)
                color: "white"
                font.pixelSize: {
                    const widest = plainMeasure.implicitWidth;
                    if (widest <= width || width <= 0)
                        return 14;
                    const fitting = Math.floor(14 * width / widest - 0.05);
                    return fitting >= 12 ? fitting : 14;
                }
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            FontMetrics { id: lineMetrics; font.family: plainText.font.family; font.pixelSize: 14 }
            Text {
                // The widest line at the normal size, measured unbroken.
                id: plainMeasure
                visible: false
                textFormat: Text.PlainText
                text: plainText.text
                font.family: plainText.font.family
                font.pixelSize: 14
            }
            Text {
                textFormat: Text.PlainText
                objectName: "bannerTextBefore"
                visible: banner.entry && banner.entry.pathLayout
                width: parent.width
                text: banner.entry ? banner.entry.textBefore : ""
                color: "#FFE5E7EB"; font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Item {
                visible: banner.entry && banner.entry.pathLayout && banner.entry.path.length > 0
                width: parent.width
                height: pathPill.height
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 0
                    Text { id: folderMark; text: Texts.folderMark; textFormat: Text.PlainText; font.pixelSize: 14; color: "white"
                           anchors.verticalCenter: parent.verticalCenter }
                    Rectangle {
                        id: pathPill
                        radius: 8
                        color: "#40000000"
                        width: Math.min(pathText.implicitWidth + 16, content.width - folderMark.width)
                        height: pathText.height + 8
                        Text {
                            textFormat: Text.PlainText
                            id: pathText
                            objectName: "bannerPath"
                            x: 8; y: 4
                            width: pathPill.width - 16
                            text: banner.entry ? banner.entry.path : ""
                            color: "#FF60A5FA"; font.pixelSize: 14; font.weight: Font.DemiBold
                            wrapMode: Text.WrapAnywhere
                        }
                    }
                }
            }
            Text {
                // The run's details for the team, copied by a press, by Enter or Space when it has
                // the focus, or by a screen reader's press; the banner stays.
                id: detailsLine
                objectName: "bannerDetails"
                visible: banner.entry !== null && banner.entry.offersDetails
                width: parent.width
                textFormat: Text.PlainText
                text: banner.entry && banner.entry.detailsCopied ? Texts.detailsCopied : Texts.copyDetails
                color: "white"; font.pixelSize: 14; font.underline: !(banner.entry && banner.entry.detailsCopied)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                z: 1
                activeFocusOnTab: visible
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.focusable: true
                Accessible.onPressAction: banner.detailsRequested()
                Keys.onReturnPressed: banner.detailsRequested()
                Keys.onEnterPressed: banner.detailsRequested()
                Keys.onSpacePressed: banner.detailsRequested()
                Rectangle {
                    // The focus ring, around the words.
                    objectName: "bannerDetailsFocus"
                    visible: detailsLine.activeFocus
                    anchors.centerIn: parent
                    width: Math.min(detailsLine.parent.width, detailsLine.contentWidth + 16)
                    height: detailsLine.contentHeight + 6
                    radius: 6
                    color: "transparent"
                    border.color: "white"; border.width: 2
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: banner.detailsRequested()
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "bannerTextAfter"
                visible: banner.entry && banner.entry.pathLayout && banner.entry.textAfter.length > 0
                width: parent.width
                text: banner.entry ? banner.entry.textAfter : ""
                color: "#FFE5E7EB"; font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}
