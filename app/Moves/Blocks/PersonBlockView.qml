import QtQuick
import Kivo

// A person a move is about: an avatar (a web picture cut to a circle, or the name's initials on a
// tinted circle), the name and an optional role. The initials show while the picture loads, when
// the avatar is absent, is no http(s) URL, or fails to load.
BlockCard {
    id: view

    property string name
    property var role: undefined
    property var avatar: undefined

    readonly property var kivo: Appearance.kivo
    readonly property bool hasRole: role !== undefined && role !== null
    readonly property string initials: MediaBlocks.initials(name)
    readonly property bool showsPicture: picture.status === Image.Ready

    Item {
        width: parent.width
        height: Math.max(36, texts.implicitHeight)

        Item {
            objectName: "avatarSlot"
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 36

            Rectangle {
                objectName: "initialsView"
                anchors.fill: parent
                visible: !view.showsPicture
                radius: width / 2
                color: Qt.alpha(view.kivo.accent, 0.15)
                Text {
                    objectName: "initials"
                    anchors.centerIn: parent
                    text: view.initials
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: view.kivo.accent
                }
            }
            // The loader delivers the avatar cropped to its centred square and cut to a circle.
            Image {
                id: picture
                objectName: "avatarPicture"
                anchors.fill: parent
                visible: view.showsPicture
                source: MediaBlocks.avatarSource(view.avatar)
                asynchronous: true
                cache: false
                fillMode: Image.PreserveAspectCrop
                smooth: true
                mipmap: true
            }
        }

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: 48
            width: parent.width - 48
            spacing: 2
            Text {
                objectName: "name"
                width: parent.width
                text: view.name
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
            Text {
                objectName: "role"
                visible: view.hasRole
                width: parent.width
                text: view.hasRole ? view.role : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: view.kivo.textSecondary
            }
        }
    }
}
