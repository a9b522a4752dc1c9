import QtQuick
import Kivo

// The selected section's view in a scrolling column (32 points from every edge). The view is made
// afresh whenever the section or `rebuildKey` changes: the settings frame keys it on the drawer's
// open state, so a section loads its data again each time the drawer opens. Sections without a view
// in the module show their symbol and title instead (see AtticSections).
Rectangle {
    id: content

    property string section: AtticSections.first
    property var updater: null
    property var rebuildKey
    // The section's view as made last time.
    readonly property Item view: loader.item
    readonly property alias flickable: flick

    color: Appearance.kivo.backgroundDark

    function rebuild() {
        loader.active = false
        const url = AtticSections.viewUrl(section)
        if (url.toString() !== "") {
            loader.sourceComponent = undefined
            loader.source = url
        } else {
            loader.source = ""
            loader.sourceComponent = placeholder
        }
        loader.active = true
    }
    onSectionChanged: rebuild()
    onRebuildKeyChanged: rebuild()
    Component.onCompleted: rebuild()

    Flickable {
        id: flick
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: loader.height + 64
        boundsBehavior: Flickable.StopAtBounds
        Loader {
            id: loader
            // A narrow content (the Attic of a small window) keeps its room for the words.
            readonly property real margin: flick.width < 420 ? 16 : 32
            x: margin
            y: 32
            width: flick.width - 2 * margin
            active: false
            onLoaded: {
                if ("updater" in item)
                    item.updater = Qt.binding(() => content.updater)
            }
        }
    }

    Component {
        id: placeholder
        Column {
            spacing: 24
            AtticSectionHeader {
                title: content.section
                icon: AtticSections.icon(content.section)
            }
            Text {
                text: "Nothing to set here yet."
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: Appearance.kivo.textSecondary
            }
        }
    }
}
