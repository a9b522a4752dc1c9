import QtQuick
import QtQuick.Controls
import Kivo

// A picture with an optional caption. Only web references (http:// or https://, exactly) are
// loaded, through the remote image loader; any other reference shows a placeholder naming it.
// While the picture loads a spinner shows; a failed load shows "Failed to load image" for as long
// as the view lives (no retry, no cache of its own).
Item {
    id: view

    property string ref
    property var caption: undefined

    readonly property var kivo: Appearance.kivo
    readonly property string source: MediaBlocks.imageSource(ref)
    readonly property bool hasCaption: caption !== undefined && caption !== null
    // "refPlaceholder", "placeholder", "errorView" or "picture".
    readonly property string areaState: source === "" ? "refPlaceholder"
        : picture.status === RemoteImagePicture.Ready ? "picture"
        : picture.status === RemoteImagePicture.Error ? "errorView" : "placeholder"

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 8

        Item {
            id: area
            objectName: "pictureArea"
            width: parent.width
            height: view.areaState === "picture" ? picture.shownHeight
                  : view.areaState === "placeholder" ? 200 : 100

            Rectangle {
                anchors.fill: parent
                visible: view.areaState !== "picture"
                radius: 8
                color: view.kivo.surface
            }

            // Fits the available width with its proportions kept, at most 300 high (then narrower
            // and centred); the area's rounded corners clip it.
            RemoteImagePicture {
                id: picture
                objectName: "picture"
                readonly property real shownHeight: pictureSize.width > 0
                    ? Math.min(300, area.width * pictureSize.height / pictureSize.width) : 0
                visible: view.areaState === "picture"
                anchors.fill: parent
                radius: 8
                source: view.source
            }

            BusyIndicator {
                objectName: "placeholder"
                anchors.centerIn: parent
                visible: view.areaState === "placeholder"
                running: visible
            }

            Column {
                objectName: "errorView"
                visible: view.areaState === "errorView"
                anchors.centerIn: parent
                spacing: 8
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "photo"
                    size: 24
                    color: view.kivo.textSecondary
                    opacity: 0.5
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Failed to load image")
                    font.pixelSize: 11
                    color: view.kivo.textSecondary
                }
            }

            Column {
                objectName: "refPlaceholder"
                visible: view.areaState === "refPlaceholder"
                anchors.centerIn: parent
                width: parent.width - 32
                spacing: 8
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "photo"
                    size: 24
                    color: view.kivo.textSecondary
                    opacity: 0.5
                }
                Text {
                    objectName: "refText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: view.ref
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: view.kivo.textSecondary
                }
            }
        }

        Text {
            objectName: "caption"
            visible: view.hasCaption
            width: parent.width
            text: view.hasCaption ? view.caption : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "monospace"
            font.pixelSize: 11
            color: view.kivo.textSecondary
        }
    }
}
