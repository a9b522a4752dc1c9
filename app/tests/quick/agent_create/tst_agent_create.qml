import QtQuick
import QtQuick.Window
import QtTest
import Kivo
import KivoTest

// The agent screen's header, footer and form over the shared draft (no core: the backend strip holds
// the local engine alone).
TestCase {
    id: testCase
    name: "AgentCreate"
    when: windowShown

    Component {
        id: frame
        Window {
            id: window
            property Component body
            property var props: ({})
            property alias item: loader.item
            width: 560
            height: 120
            visible: true
            Rectangle {
                anchors.fill: parent
                Appearance.forced: Appearance.Dark
                color: Appearance.kivo.backgroundDark
                Loader {
                    id: loader
                    width: parent.width
                    sourceComponent: window.body
                    onLoaded: { for (const key in window.props) item[key] = window.props[key] }
                }
            }
        }
    }
    Component { id: headerBody; AgentCreateHeader {} }
    Component { id: footerBody; AgentCreateFooter {} }
    Component { id: formBody; AgentCreateForm {} }
    Component { id: viewBody; AgentCreateView {} }

    SignalSpy { id: spy }

    function watch(target, signalName) {
        spy.target = null
        spy.signalName = signalName
        spy.target = target
        spy.clear()
    }

    function show(body, props, height) {
        const window = createTemporaryObject(frame, testCase, { body: body, props: props, height: height })
        waitForRendering(window.contentItem)
        verify(window.item.height <= window.height, "the window holds the whole item")
        return window
    }

    function find(window, name) { return findChild(window.item, name) }

    function init() { AgentCreationDraft.clear() }

    function test_header_data() {
        return [{ tag: "create", edit: false, title: "Create Agent" }, { tag: "edit", edit: true, title: "Edit Agent" }]
    }
    function test_header(data) {
        const window = show(headerBody, { isEditMode: data.edit }, 90)
        compare(find(window, "title").text, data.title)
        compare(Golden.compare(window.item, "header_" + data.tag), "")
        watch(window.item, "dismiss")
        mouseClick(find(window, "closeButton"))
        compare(spy.count, 1)
    }

    function test_footer_data() {
        return [
            { tag: "create_missing", edit: false, canSave: false, saving: false,
              message: "Required: Name, Avatar, Model ID, Accent Color" },
            { tag: "edit_ready", edit: true, canSave: true, saving: false, message: "" },
        ]
    }
    function test_footer(data) {
        const window = show(footerBody, { isEditMode: data.edit, canSave: data.canSave, isSaving: data.saving,
                                          validationMessage: data.message, displayColor: "#3FA7D6" }, 100)
        compare(find(window, "deleteButton").visible, data.edit)
        compare(find(window, "validationMessage").visible, !data.canSave)
        compare(Golden.compare(window.item, "footer_" + data.tag), "")
        watch(window.item, "saveRequested")
        mouseClick(find(window, "saveButton"))
        compare(spy.count, data.canSave ? 1 : 0)
    }

    function test_footer_while_saving() {
        const window = show(footerBody, { isEditMode: false, canSave: true, isSaving: true,
                                          validationMessage: "Required: Name", displayColor: "#3FA7D6" }, 100)
        verify(find(window, "savingSpinner").visible)
        verify(!find(window, "saveSymbol").visible)
        verify(!find(window, "validationMessage").visible)
        verify(!find(window, "saveButton").enabled)
        watch(window.item, "saveRequested")
        mouseClick(find(window, "saveButton"))
        compare(spy.count, 0)
    }

    function showForm() {
        return show(formBody, { draft: AgentCreationDraft, displayColor: "gray", nameMissing: true }, 580)
    }

    function test_a_fresh_form() {
        const window = showForm()
        verify(find(window, "colorHint").visible)
        compare(find(window, "levelText").text, "1")
        compare(find(window, "xpText").text, "0%")
        verify(find(window, "chip_ambrel").selected)
        compare(Golden.compare(window.item, "form_fresh"), "")
    }

    function test_level_steps_data() {
        return [
            { tag: "1", level: 1, down: 1, up: 2 },
            { tag: "99", level: 99, down: 98, up: 99 },
            { tag: "150", level: 150, down: 149, up: 150 },
        ]
    }
    function test_level_steps(data) {
        const window = showForm()
        AgentCreationDraft.level = data.level
        mouseClick(find(window, "levelDown"))
        compare(AgentCreationDraft.level, data.down)
        AgentCreationDraft.level = data.level
        mouseClick(find(window, "levelUp"))
        compare(AgentCreationDraft.level, data.up)
    }

    function test_experience_text_data() {
        return [{ tag: "0.999", xp: 0.999, text: "99%" }, { tag: "1", xp: 1, text: "100%" }]
    }
    function test_experience_text(data) {
        const window = showForm()
        AgentCreationDraft.xp = data.xp
        compare(find(window, "xpText").text, data.text)
    }

    function test_outlines_and_the_hint() {
        const window = showForm()
        const model = find(window, "modelField")
        verify(model.missing)
        AgentCreationDraft.modelId = "   "
        verify(!model.missing, "a model id of spaces is not empty")
        AgentCreationDraft.chooseAccentColor(Qt.rgba(160 / 255, 160 / 255, 164 / 255, 1))
        verify(find(window, "colorHint").visible, "the standard gray is no choice")
        AgentCreationDraft.chooseAccentColor("#336699")
        verify(!find(window, "colorHint").visible)
    }

    // The avatar tile: a picked image in its own colours while no colour is chosen, even with the
    // switch on; a silhouette in the chosen colour after; the "Upload" placeholder without one.
    function test_avatar_tile() {
        const window = showForm()
        const tile = find(window, "avatarButton")
        AgentCreationDraft.pickAvatarFile(Qt.resolvedUrl("face.png"))
        verify(AgentCreationDraft.hasAvatarImage)
        AgentCreationDraft.avatarTintable = true
        waitForRendering(window.contentItem)
        compare(Golden.compare(tile, "avatar_own_colours"), "")
        AgentCreationDraft.chooseAccentColor("#3FA7D6")
        waitForRendering(window.contentItem)
        compare(Golden.compare(tile, "avatar_tinted"), "")
        AgentCreationDraft.pickAvatarFile(Qt.resolvedUrl("tst_agent_create.qml"))
        verify(!AgentCreationDraft.hasAvatarImage, "a file that is no image leaves no picture")
    }

    function test_typing_edits_the_draft() {
        const window = showForm()
        const name = find(window, "nameField")
        mouseClick(name)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(AgentCreationDraft.name, "ab")
        mouseClick(find(window, "chip_ambrel"))
        compare(AgentCreationDraft.selectedBackend, "ambrel")
    }

    // Tab walks the screen's controls from the name down in reading order, and Shift+Tab back.
    function test_tab_order() {
        const window = show(viewBody, { content: {} }, 760)
        const order = ["nameField", "avatarButton", "tintSwitch", "modelField", "chip_ambrel", "levelDown",
                       "levelUp", "xpSlider", "colorWell"]
        mouseClick(find(window, order[0]))
        for (let i = 1; i < order.length; ++i) {
            keyClick(Qt.Key_Tab)
            compare(window.activeFocusItem.objectName, order[i], "Tab " + i)
        }
        for (let i = order.length - 2; i >= 0; --i) {
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            compare(window.activeFocusItem.objectName, order[i], "Shift+Tab back to " + order[i])
        }
    }

    // The overlay hands the view what it shows only once the view is complete (as this frame's
    // loader does): a new agent starts from a fresh draft, an edit keeps the draft loaded for it.
    function test_the_draft_an_opening_starts_from_data() {
        return [{ tag: "new agent", content: {}, name: "" }, { tag: "edit", content: { editing: true }, name: "Claude" }]
    }
    function test_the_draft_an_opening_starts_from(data) {
        AgentCreationDraft.name = "Claude"
        const window = show(viewBody, { content: data.content }, 760)
        compare(AgentCreationDraft.name, data.name)
        compare(find(window, "nameField").text, data.name)
    }

    // The whole screen for a new agent: a fresh draft whatever was left in it, the message naming what
    // is missing, and the header's close clearing the draft.
    function test_the_screen_for_a_new_agent() {
        AgentCreationDraft.name = "left over"
        const window = show(viewBody, { content: {} }, 760)
        const view = window.item
        verify(view.screen.draft === AgentCreationDraft, "the screen works on the one draft")
        compare(AgentCreationDraft.name, "", "a new agent starts from a fresh draft")
        compare(find(window, "title").text, "Create Agent")
        compare(find(window, "validationMessage").text, "Required: Name, Avatar, Model ID, Accent Color")
        verify(!find(window, "saveButton").enabled)
        const name = find(window, "nameField")
        verify(name.missing)
        AgentCreationDraft.name = " \t "
        verify(name.missing, "spaces and tabs are no name")
        AgentCreationDraft.name = "\n"
        verify(!name.missing, "a newline is kept as a name")
        AgentCreationDraft.name = "Ada"
        compare(find(window, "validationMessage").text, "Required: Avatar, Model ID, Accent Color")
        view.screen.showDeleteConfirmation = true
        waitForRendering(window.contentItem)
        compare(Golden.compare(find(window, "deleteAlert"), "delete_alert"), "")
        mouseClick(find(window, "cancelDelete"))
        verify(!view.screen.showDeleteConfirmation)
        watch(view, "dismissed")
        mouseClick(find(window, "closeButton"))
        compare(spy.count, 1)
        compare(AgentCreationDraft.name, "")
    }
}
