import QtQuick
import QtQuick.Controls
import Kivo

// One inline image at full size: its file name and "Close" (also Escape) above the picture,
// fitted and scrollable. Closing clears `image`'s presence (`shown` false).
Popup {
    id: sheet
    property inlinePartyImage image
    readonly property var kivo: Appearance.kivo

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(720, parent ? Math.min(parent.width - 40, image.pixelSize.width + 40) : 720)
    height: Math.max(520, parent ? Math.min(parent.height - 40, image.pixelSize.height + 90) : 520)
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    focus: true

    background: Rectangle { color: sheet.kivo.backgroundDark }

    contentItem: Column {
        Rectangle {
            width: sheet.width
            height: header.implicitHeight + 24
            color: sheet.kivo.surface
            Row {
                id: header
                x: 12
                width: parent.width - 24
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    objectName: "previewTitle"
                    width: parent.width - close.width
                    anchors.verticalCenter: parent.verticalCenter
                    text: sheet.image.filename
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: sheet.kivo.textPrimary
                }
                Button {
                    id: close
                    objectName: "previewClose"
                    text: qsTr("Close")
                    onClicked: sheet.close()
                }
            }
        }
        Rectangle { width: sheet.width; height: 1; color: sheet.kivo.borderSubtle }
        Flickable {
            id: scroller
            width: sheet.width
            height: sheet.height - header.implicitHeight - 25
            clip: true
            contentWidth: Math.max(width, full.implicitWidth + 40)
            contentHeight: Math.max(height, full.implicitHeight + 40)
            ScrollBar.vertical: ScrollBar {}
            ScrollBar.horizontal: ScrollBar {}
            Image {
                id: full
                x: 20
                y: 20
                width: Math.min(implicitWidth, scroller.width - 40)
                height: Math.min(implicitHeight, scroller.height - 40)
                source: sheet.visible ? sheet.image.fileUrl : ""
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                horizontalAlignment: Image.AlignLeft
                verticalAlignment: Image.AlignTop
            }
        }
    }
}
