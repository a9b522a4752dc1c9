import QtQuick
import Kivo

// One card of a tab's list: the module's card type `cardName` made with its record (`integration`
// or `entry`), the installed mark and the setup values where the type has them. Its
// `statusChange()` signal reloads the installed list; its `installed(integration)` signal reports
// an install. A build without the card type shows a plain stand-in with the record's name.
Item {
    id: slot

    property string cardName
    property string recordKey: "entry"
    property var record: ({})
    property var extras: ({})
    property QtObject store
    readonly property url cardUrl: store ? store.cardUrl(cardName) : ""

    width: parent ? parent.width : 0
    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    height: implicitHeight

    function initialProperties() {
        var props = {}
        props[slot.recordKey] = slot.record
        return props
    }
    Loader {
        id: loader
        width: parent.width
        Component.onCompleted: {
            if (slot.cardUrl.toString() !== "")
                setSource(slot.cardUrl, slot.initialProperties())
            else
                sourceComponent = standIn
        }
        onLoaded: {
            const card = item
            for (const key in slot.extras)
                if (key in card) card[key] = slot.extras[key]
            if (card.statusChange) card.statusChange.connect(function() { slot.store.loadIntegrations() })
            if (card.installed) card.installed.connect(function(integration) { slot.store.installFinished(integration) })
            if ("promptOpen" in card)
                card.promptOpenChanged.connect(function() { slot.store.setPromptOpen(slot.record.id || "", card.promptOpen) })
        }
    }
    Component.onDestruction: if (store && loader.item && loader.item.promptOpen) store.setPromptOpen(record.id || "", false)
    Component {
        id: standIn
        AtticCard {
            objectName: "standInCard"
            Text {
                width: parent.width
                text: slot.record.title || slot.record.name || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Appearance.kivo.textPrimary
            }
            Text {
                width: parent.width
                visible: slot.extras.isInstalled === true
                text: "Installed"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: Appearance.kivo.success
            }
        }
    }
}
