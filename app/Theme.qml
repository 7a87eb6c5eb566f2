pragma Singleton
import QtQuick

// The program-wide look: the stock dark theme with a blue accent and flat raised buttons.
QtObject {

    readonly property color pageBackground: "#FF1E1E1E"
    readonly property color primary: "#FF2D2D2D"
    readonly property color card: "#FF2D2D2D"
    readonly property color panel: "#FF1B1A1A"

    // Colour scheme, dark brightness: the roles the Material style takes
    readonly property color schemePrimary: "#FF007AFF"
    readonly property color schemeOnSurface: "#FFFFFFFF"

    // Raised buttons that set nothing of their own
    readonly property color buttonBackground: "#FF007AFF"
    readonly property color buttonForeground: "#66FFFCFC"
    readonly property int buttonPaddingH: 24
    readonly property int buttonPaddingV: 12
    readonly property int buttonRadius: 8

    // The installer screen
    readonly property color downloadBlue: "#FF3B82F6"
    readonly property color green: "#FF059669"
    readonly property color statusGrey: "#FF9CA3AF"
    readonly property color subtleBorder: "#33FFFFFF"
    readonly property int cardWidth: 480
    readonly property int cardPadding: 24
}
