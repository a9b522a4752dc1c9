import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Kivo

// The images attached to a chat message: up to four tiles, or all of them after "+N more" (back
// with "Show less"); a tile's click opens the preview sheet, its "Save As..." the save dialog.
// The list is resolved once per attachment list; without images the section takes no room.
Column {
    id: section
    property partyMessage message
    property color accentColor: Appearance.kivo.accent
    property bool showAllInlineImages: false
    readonly property bool hasImages: images.count > 0
    readonly property alias imageSet: images
    readonly property alias previewSheet: sheet
    readonly property alias saveDialog: saveDialog

    spacing: 10
    visible: hasImages

    InlineImageSet {
        id: images
        message: section.message
    }

    Repeater {
        model: images.images.slice(0, InlineImageLayout.visibleCount(images.count, section.showAllInlineImages))
        delegate: InlineImageTile {
            required property var modelData
            objectName: "inlineImageTile"
            image: modelData
            maxWidth: Math.min(400, section.width > 0 ? section.width : 400)
            pixelRatio: section.Screen.devicePixelRatio
            onPreviewRequested: (picked) => { sheet.image = picked; sheet.open() }
            onSaveRequested: (picked) => {
                saveDialog.image = picked
                saveDialog.selectedFile = InlineImageActions.suggestedSaveUrl(picked)
                saveDialog.open()
            }
        }
    }

    Text {
        objectName: "inlineImageToggle"
        readonly property string label: InlineImageLayout.toggleText(images.count, section.showAllInlineImages)
        visible: label !== ""
        text: label
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: section.accentColor
        TapHandler { onTapped: section.showAllInlineImages = !section.showAllInlineImages }
    }

    InlineImagePreviewSheet { id: sheet }

    FileDialog {
        id: saveDialog
        property inlinePartyImage image
        fileMode: FileDialog.SaveFile
        onAccepted: InlineImageActions.saveImageAs(image, selectedFile)
    }
}
