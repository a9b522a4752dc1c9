import QtQuick
import Kivo

// One display-only block of a move, drawn by the block view the renderer picks for its kind, with
// the block's payload as the view's properties. The answer kinds and sections draw nothing and
// take no space (their callers draw them).
Item {
    id: renderer

    // The block as blockToVariant makes it.
    property var block: ({})
    // Where the view keeps what it holds of its own (the names in its `keptProperties`), so a view
    // built again for the same block shows it as it was left: an object with
    // viewValue(blockId, name) and keepViewValue(blockId, name, value), or null.
    property var keeper: null
    readonly property var choice: BlockRendering.viewFor(block)
    // The view drawn, or null.
    readonly property alias view: loader.item

    width: parent ? parent.width : implicitWidth
    implicitHeight: loader.item ? loader.item.implicitHeight : 0
    visible: choice.view !== ""

    property bool _completed: false

    function _load() {
        if (!_completed)
            return
        if (choice.view === "")
            loader.source = ""
        else
            loader.setSource(Qt.resolvedUrl("Blocks/" + choice.view + ".qml"), choice.arguments)
    }

    onChoiceChanged: _load()
    Component.onCompleted: {
        _completed = true
        _load()
    }

    Loader {
        id: loader
        width: renderer.width
        onLoaded: {
            const names = item.keptProperties
            if (!renderer.keeper || !names)
                return
            const id = renderer.block.id
            for (const name of names) {
                const kept = renderer.keeper.viewValue(id, name)
                if (kept !== undefined)
                    item[name] = kept
                item[name + "Changed"].connect(function() { renderer.keeper.keepViewValue(id, name, item[name]) })
            }
        }
    }
}
