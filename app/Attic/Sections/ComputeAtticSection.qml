import QtQuick
import Kivo

// The Compute section: the cloud providers with their API keys and access modes, the local engines
// with their targets and settings, and one red line for the last failure. Everything is read from
// the core and the keychain when the section is made (each time the drawer shows it).
Column {
    id: section
    objectName: "computeSection"

    // The section's state and actions; tests hand in a scripted one.
    property QtObject store: ownStore
    // Tests hand the key card a scripted controller; the card otherwise drives its own.
    property QtObject keyCardController: null
    readonly property var kivo: Appearance.kivo

    spacing: 24

    ComputeSectionStore { id: ownStore }
    Component.onCompleted: store.loadAll()

    CloudProvidersBlock {
        width: parent.width
        store: section.store
        keyCardController: section.keyCardController
    }
    LocalEnginesBlock {
        width: parent.width
        store: section.store
    }
    Text {
        objectName: "statusMessage"
        width: parent.width
        visible: section.store.statusMessage !== ""
        text: section.store.statusMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: section.kivo.error
    }
}
