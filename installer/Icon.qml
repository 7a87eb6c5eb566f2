import QtQuick
import QtQuick.Shapes

// The program's own line icons, drawn on a 24 × 24 grid.
Item {
    id: icon
    property string name: "folder"
    property color color: "white"
    property real strokeWidth: 2
    implicitWidth: 24
    implicitHeight: 24

    readonly property var paths: ({
        "download": "M 12 3 L 12 15 M 7 10 L 12 15 L 17 10 M 4 19 L 20 19",
        "zip": "M 3 6 L 3 19 L 21 19 L 21 8 L 11 8 L 9 6 Z M 14 10 L 14 11 M 14 13 L 14 14 M 14 16 L 14 17",
        "folder": "M 3 6 L 3 19 L 21 19 L 21 8 L 11 8 L 9 6 Z",
        "chevron": "M 9 6 L 15 12 L 9 18",
        "check": "M 5 12.5 L 10 17 L 19 7"
    })

    Shape {
        anchors.centerIn: parent
        width: 24
        height: 24
        scale: Math.min(icon.width, icon.height) / 24
        antialiasing: true
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            strokeColor: icon.color
            strokeWidth: icon.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: icon.paths[icon.name] || "" }
        }
    }
}
