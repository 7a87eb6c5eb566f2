import QtQuick
import QtQuick.Controls.Material
import Zelvar

// The application root: dark theme, title and the one page.
ApplicationWindow {
    id: app
    title: Texts.windowTitle
    visible: false

    Material.theme: Material.Dark
    Material.accent: Theme.schemePrimary
    Material.primary: Theme.primary
    Material.background: Theme.pageBackground
    Material.foreground: Theme.schemeOnSurface

    DownloaderPage {
        anchors.fill: parent
    }
}
