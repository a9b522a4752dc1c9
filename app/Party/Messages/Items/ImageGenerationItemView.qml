import QtQuick
import QtQuick.Controls
import Kivo

// A generated image: loaded from an http(s) URL or from the content store, fitted into 240 of
// height; its text instead when the output is no such URL or the picture does not load.
PartyItemCard {
    id: view
    property partyMessage message
    property string timestampString
    // {kind: "image" | "failed" | "text", url, text}
    readonly property var source: CallItemText.imageSource(message)

    background: Qt.alpha(kivo.surface, 0.22)
    accent: Qt.alpha(SystemColors.pink, 0.65)

    PartyItemHeader {
        title: "Image Generation"
        tint: SystemColors.pink
        timestampString: view.timestampString
    }
    Item {
        id: imageArea
        objectName: "imageArea"
        visible: view.source.kind === "image" && picture.status !== Image.Error
        width: view.width
        height: visible ? Math.max(busy.visible ? busy.height : 0, picture.paintedHeight) + 12 : 0
        BusyIndicator {
            id: busy
            objectName: "imageLoading"
            x: 16
            width: 24
            height: 24
            visible: picture.status === Image.Loading
            running: visible
        }
        Image {
            id: picture
            objectName: "generatedImage"
            x: 16
            width: parent.width - 32
            height: 240
            source: view.source.kind === "image" ? view.source.url : ""
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: Image.AlignLeft
            verticalAlignment: Image.AlignTop
            sourceSize.height: 240 * Screen.devicePixelRatio
        }
    }
    Item {
        visible: !imageArea.visible
        width: view.width
        height: visible ? text.implicitHeight + 12 : 0
        TextEdit {
            id: text
            objectName: "imageText"
            x: 16
            width: parent.width - 32
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: view.source.text
            color: view.kivo.textSecondary
            font.family: "monospace"
            font.pixelSize: 11
        }
    }
}
