import QtQuick
import QtTest
import Kivo
import KivoTest

// The media and reference block views: which references load, placeholders and failures, initials,
// node styles, one-line references; goldens in both appearances.
TestCase {
    id: testCase
    name: "MediaViews"
    width: 640
    height: 900
    when: windowShown
    visible: true

    component Board: Rectangle {
        property bool dark: true
        default property alias content: column.data
        Appearance.forced: dark ? Appearance.Dark : Appearance.Light
        width: 300
        height: column.implicitHeight + 20
        color: Appearance.kivo.graphBackground
        Column {
            id: column
            x: 10
            y: 10
            width: 280
            spacing: 10
        }
    }

    // The loopback address never passes the loader's address screen, so this load always fails
    // without reaching anything.
    readonly property string refusedUrl: "http://127.0.0.1:9/photo.png"

    Component {
        id: mediaBoardComponent
        Board {
            property alias failed: failed
            ImageBlockView {
                ref: "kivo://content/9f86d081884c7d659a2feaa0c55ad015.png"
                caption: "From the content store"
            }
            ImageBlockView {
                id: failed
                ref: testCase.refusedUrl
            }
            VideoBlockView {
                ref: "kivo://content/demo.mp4"
                caption: "Screen recording"
            }
            AudioBlockView {
                ref: "kivo://content/memo.m4a"
                caption: "Voice memo"
            }
            FileBlockView {
                ref: "kivo://content/5994471abb01112afcc18159f6cc74b4f511b99806da59b3caf5a9c173cacfc5.pdf"
                filename: "quarterly-report.pdf"
            }
        }
    }

    Component {
        id: referenceBoardComponent
        Board {
            GraphNodeBlockView { nodeType: "Action"; nodeId: "act_7f3a" }
            GraphNodeBlockView { nodeType: "entity"; nodeId: "ent_2b91" }
            GraphNodeBlockView { nodeType: "condition"; nodeId: "cond_55" }
            GraphNodeBlockView { nodeType: "project"; nodeId: "proj_0001" }
            PersonBlockView { name: "Ada Lovelace"; role: "Analyst" }
            PersonBlockView { name: "grace"; avatar: "file:///dev/zero" }
        }
    }

    Component { id: imageComponent; ImageBlockView { width: 280 } }
    Component { id: fileComponent; FileBlockView { width: 280 } }
    Component { id: audioComponent; AudioBlockView { width: 280 } }
    Component { id: videoComponent; VideoBlockView { width: 280 } }
    Component { id: nodeComponent; GraphNodeBlockView { width: 280 } }
    Component { id: personComponent; PersonBlockView { width: 280 } }

    function findNamed(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found) return found
        }
        return null
    }

    function test_image_references_that_show_their_placeholder_data() {
        return [
            {tag: "content reference", ref: "kivo://content/9f86d081884c7d659a2feaa0c55ad015.png"},
            {tag: "path", ref: "/Users/ada/Pictures/chart.png"},
            {tag: "upper-case scheme", ref: "HTTPS://example.com/chart.png"},
            {tag: "leading blank", ref: " https://example.com/chart.png"},
            {tag: "no URL", ref: "https://exa mple.com/chart.png"},
            {tag: "empty", ref: ""},
        ]
    }
    function test_image_references_that_show_their_placeholder(data) {
        const view = createTemporaryObject(imageComponent, testCase, {ref: data.ref})
        compare(view.areaState, "refPlaceholder")
        compare(view.source, "")
        compare(findNamed(view, "refPlaceholder").visible, true)
        compare(findNamed(view, "refText").text, data.ref)
        compare(findNamed(view, "pictureArea").height, 100)
        compare(findNamed(view, "caption").visible, false)
    }

    function test_long_reference_is_cut_in_the_middle() {
        const longRef = "kivo://content/" + "0123456789abcdef".repeat(8) + ".png"
        const view = createTemporaryObject(imageComponent, testCase, {ref: longRef})
        const text = findNamed(view, "refText")
        waitForRendering(view)
        compare(text.truncated, true)
        compare(text.lineCount, 1)
        compare(text.elide, Text.ElideMiddle)
    }

    function test_refused_web_image_fails_and_stays_failed() {
        const view = createTemporaryObject(imageComponent, testCase, {ref: refusedUrl, caption: "A chart"})
        verify(view.source.startsWith("image://remoteimage/"))
        tryCompare(view, "areaState", "errorView")
        compare(findNamed(view, "errorView").visible, true)
        compare(findNamed(view, "pictureArea").height, 100)
        compare(findNamed(view, "caption").visible, true)
        compare(findNamed(view, "caption").text, "A chart")
    }

    function test_avatar_shows_initials_data() {
        return [
            {tag: "none", avatar: undefined, loads: false},
            {tag: "empty", avatar: "", loads: false},
            {tag: "device file", avatar: "file:///dev/zero", loads: false},
            {tag: "content reference", avatar: "kivo://content/ada.png", loads: false},
            {tag: "no URL", avatar: "not a url at all", loads: false},
            {tag: "refused web address", avatar: "https://127.0.0.1:9/ada.png", loads: true},
        ]
    }
    function test_avatar_shows_initials(data) {
        const view = createTemporaryObject(personComponent, testCase, {name: "Ada Lovelace", avatar: data.avatar})
        const picture = findNamed(view, "avatarPicture")
        // Only a web address is handed to the loader; nothing else is read at all.
        compare(String(picture.source) !== "", data.loads)
        if (data.loads)
            tryCompare(picture, "status", Image.Error)
        compare(findNamed(view, "initialsView").visible, true)
        compare(findNamed(view, "initials").text, "AL")
        compare(view.showsPicture, false)
        compare(findNamed(view, "role").visible, false)
    }

    function test_node_styles_data() {
        return [
            {tag: "Action", type: "Action", icon: "flag", color: "accent", display: "Action"},
            {tag: "CONCEPT", type: "CONCEPT", icon: "lightbulb", color: "textSecondary", display: "Concept"},
            {tag: "project", type: "project", icon: "circle", color: "textSecondary", display: "Project"},
        ]
    }
    function test_node_styles(data) {
        const view = createTemporaryObject(nodeComponent, testCase, {nodeType: data.type, nodeId: "n1"})
        const icon = findNamed(view, "nodeIcon")
        compare(icon.name, data.icon)
        verify(icon.valid)
        compare(icon.color, Appearance.kivo[data.color])
        compare(findNamed(view, "title").text, data.display)
        compare(findNamed(view, "typeBadge").children[0].text, data.display)
    }

    function test_one_line_texts() {
        const node = createTemporaryObject(nodeComponent, testCase,
                                           {nodeType: "entity", nodeId: "entity_" + "x".repeat(120)})
        const file = createTemporaryObject(fileComponent, testCase, {
            ref: "kivo://content/" + "ab".repeat(60) + ".pdf",
            filename: "a rather long file name that does not fit on one line of the card.pdf"
        })
        waitForRendering(file)
        const id = findNamed(node, "nodeId")
        compare(id.lineCount, 1)
        compare(id.truncated, true)
        compare(id.elide, Text.ElideRight)
        const ref = findNamed(file, "ref")
        compare(ref.lineCount, 1)
        compare(ref.truncated, true)
        compare(ref.elide, Text.ElideMiddle)
        verify(findNamed(file, "filename").lineCount > 1)
    }

    function test_empty_fields_keep_the_layout() {
        const audio = createTemporaryObject(audioComponent, testCase, {ref: "a"})
        const video = createTemporaryObject(videoComponent, testCase, {ref: "b"})
        const file = createTemporaryObject(fileComponent, testCase, {ref: "", filename: "notes.txt"})
        compare(findNamed(audio, "caption").visible, false)
        compare(findNamed(video, "caption").visible, false)
        compare(findNamed(video, "preview").height, 150)
        compare(findNamed(file, "ref").text, "")
        verify(file.implicitHeight > 0)
    }

    function test_goldens() {
        for (const dark of [true, false]) {
            const media = createTemporaryObject(mediaBoardComponent, testCase, {dark: dark})
            tryCompare(media.failed, "areaState", "errorView")
            waitForRendering(media)
            compare(Golden.compare(media, dark ? "media_dark" : "media_light"), "")
            media.destroy()
            const references = createTemporaryObject(referenceBoardComponent, testCase, {dark: dark})
            waitForRendering(references)
            compare(Golden.compare(references, dark ? "references_dark" : "references_light"), "")
            references.destroy()
        }
    }
}
