import QtQuick
import QtQuick.Controls
import QtTest
import Kivo
import KivoItemViewsTest
import KivoTest

// The inline images of a chat message, read from a temporary content folder: four tiles at most
// until "+N more", the preview sheet and the tile's menu.
TestCase {
    id: testCase
    name: "Attachments"
    when: windowShown

    Component {
        id: sectionView
        InlineImageSection {}
    }
    Component { id: frameComponent; ViewFrame {} }

    function section(n, dark) {
        const attachments = ItemFixture.pngAttachments(n)
        const f = createTemporaryObject(frameComponent, testCase, { content: sectionView, dark: dark === undefined ? true : dark, viewWidth: 200 })
        f.view.message = ItemFixture.message({ id: "m1", attachments: attachments })
        tryCompare(f.view.imageSet, "ready", true)
        return f
    }
    function tiles(item) {
        let out = []
        for (let i = 0; i < item.children.length; ++i) {
            if (item.children[i].objectName === "inlineImageTile") out.push(item.children[i])
        }
        return out
    }

    function test_counts_data() {
        return [
            { tag: "4", n: 4, shown: 4, toggle: "", expanded: 4 },
            { tag: "5", n: 5, shown: 4, toggle: "+1 more", expanded: 5 },
            { tag: "9", n: 9, shown: 4, toggle: "+5 more", expanded: 9 },
        ]
    }
    function test_counts(data) {
        const f = section(data.n)
        verify(f.view.hasImages)
        compare(tiles(f.view).length, data.shown)
        const toggle = findChild(f.view, "inlineImageToggle")
        compare(toggle.text, data.toggle)
        compare(toggle.visible, data.toggle !== "")
        if (data.toggle === "") return
        mouseClick(toggle)
        compare(tiles(f.view).length, data.expanded)
        compare(toggle.text, "Show less")
        mouseClick(toggle)
        compare(tiles(f.view).length, 4)
    }

    function test_no_images_takes_no_room() {
        const f = createTemporaryObject(frameComponent, testCase, { content: sectionView })
        f.view.message = ItemFixture.message({ id: "m1", attachments: [{ id: "d", kind: "file", mime_type: "application/pdf" }] })
        tryCompare(f.view.imageSet, "ready", true)
        verify(!f.view.hasImages)
        verify(!f.view.visible)
    }

    function test_preview_opens_and_closes() {
        const f = section(1)
        const tile = tiles(f.view)[0]
        mouseClick(tile)
        const sheet = f.view.previewSheet
        tryCompare(sheet, "opened", true)
        compare(findChild(sheet.contentItem, "previewTitle").text, tile.image.filename)
        mouseClick(findChild(sheet.contentItem, "previewClose"))
        tryCompare(sheet, "visible", false)
        mouseClick(tile)
        tryCompare(sheet, "opened", true)
        ItemFixture.keyClick(f, Qt.Key_Escape)
        tryCompare(sheet, "visible", false)
    }

    function test_tile_menu() {
        const f = section(1)
        const tile = tiles(f.view)[0]
        mouseClick(tile, 5, 5, Qt.RightButton)
        const menu = findChild(tile, "tileMenu")
        tryCompare(menu, "opened", true)
        let labels = []
        for (let i = 0; i < menu.count; ++i) labels.push(menu.itemAt(i).text)
        compare(labels, ["Copy Image", "Save As...", "Open in Preview"])
        menu.itemAt(1).triggered()
        const dialog = f.view.saveDialog
        tryCompare(dialog, "visible", true)
        compare(String(dialog.selectedFile).split("/").pop(), tile.image.filename)
        dialog.close()
    }

    function test_golden_images_data() {
        return [{ tag: "dark", dark: true }, { tag: "light", dark: false }]
    }
    function test_golden_images(data) {
        const f = section(5, data.dark)
        const all = tiles(f.view)
        for (let i = 0; i < all.length; ++i) tryCompare(all[i].children[0], "status", Image.Ready)
        waitForRendering(f.view)
        compare(Golden.compare(f.holder, "inline_images_" + data.tag), "")
    }
}
