import QtQuick
import Kivo

// A block a section embeds from another part of the application, found by name through
// AtticSections.blockUrl and made with `initialProperties`; `fallback` stands in while it is missing.
Loader {
    property string block
    property var initialProperties: ({})
    property Component fallback: null

    Component.onCompleted: {
        const url = AtticSections.blockUrl(block)
        if (url.toString() !== "")
            setSource(url, initialProperties)
        else
            sourceComponent = fallback
    }
}
