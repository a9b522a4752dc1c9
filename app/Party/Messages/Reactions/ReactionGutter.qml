import QtQuick
import QtQuick.Controls
import Kivo

// The strip of reaction pills under a chat message. A click on a pill asks to toggle the viewer's
// reaction with that emoji (the party state decides whether that adds or removes it); resting the
// pointer on a pill names its reactors. With no buckets the gutter takes no room.
Rectangle {
    id: gutter

    // A binding that reads the tooltips through a call passes their revision here as well, so it
    // is evaluated again when they change (the QML compiler drops a read whose value is left
    // unused, as the left side of a comma).
    function following(revision, value) { return value }

    property partyMessage message
    // The conversation's id; undefined without one (the tooltips then show counts).
    property var conversationId
    signal toggleReaction(partyMessage message, string emoji)

    readonly property var kivo: Appearance.kivo
    readonly property bool hasReactions: tips.buckets.length > 0

    visible: hasReactions
    implicitWidth: pills.implicitWidth + 24
    implicitHeight: hasReactions ? pills.implicitHeight + 16 : 0
    color: Qt.alpha(kivo.surface, 0.28)

    ReactionTooltips {
        id: tips
        message: gutter.message
        conversationId: gutter.conversationId
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: Qt.alpha(gutter.kivo.borderSubtle, 0.35)
    }

    Row {
        id: pills
        x: 12
        y: 8
        spacing: 8
        Repeater {
            model: tips.buckets
            delegate: ReactionPill {
                id: pill
                required property var modelData
                objectName: "reactionPill"
                bucket: modelData
                readonly property string tooltip: gutter.following(tips.revision, tips.tooltipText(modelData.emoji, modelData.count))

                HoverHandler { id: hover }
                TapHandler { onTapped: gutter.toggleReaction(gutter.message, pill.modelData.emoji) }
                ToolTip.visible: hover.hovered
                ToolTip.delay: 500
                ToolTip.text: tooltip
            }
        }
    }
}
