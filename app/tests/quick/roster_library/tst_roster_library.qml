import QtQuick
import QtQuick.Window
import QtTest
import Kivo
import KivoTest

// The library views over a scripted library (the real state is tested in C++ on temporary folders),
// the cards, and the prompt creation screen before any save.
TestCase {
    id: testCase
    name: "RosterLibrary"
    when: windowShown

    Component {
        id: frame
        Window {
            id: window
            property var item: null
            readonly property alias container: container
            width: 560
            height: 200
            visible: true
            Rectangle {
                id: container
                anchors.fill: parent
                Appearance.forced: Appearance.Dark
                color: Appearance.kivo.backgroundDark
            }
        }
    }

    // Stands in for PromptLibrary / SkillLibrary: records what the view asks.
    Component {
        id: fakeLibrary
        QtObject {
            property string searchText: ""
            property var entries: []
            readonly property int count: entries.length
            readonly property var visibleEntries: entries.filter(e => searchText.trim() === ""
                || e.name.toLowerCase().indexOf(searchText.trim().toLowerCase()) >= 0)
            readonly property string emptyStateText: entries.length === 0 && searchText.trim() === ""
                ? "No prompts yet." : "No prompts match \"" + searchText + "\"."
            property int appeared: 0
            property int disappeared: 0
            property var deleted: []
            function appear() { appeared++ }
            function disappear() { disappeared++ }
            function windowActivated() {}
            function deleteEntry(id) { deleted = deleted.concat([id]) }
        }
    }

    Component { id: viewBody; LibraryView { width: 528; gridHeight: 200 } }
    Component { id: cardBody; LibraryCard { width: 240 } }
    Component { id: actionBody; Column { spacing: 8; AddPromptCard {} ImportSkillURLCard { objectName: "urlCard" } } }
    Component { id: promptImportBody; ImportPromptCard {} }
    Component { id: rowCardBody; ImportActionCard { title: "Claude Code · 3 skills" } }
    Component { id: formBody; PromptCreateView { width: 528 } }

    function show(body, props, height) {
        const window = createTemporaryObject(frame, testCase, { height: height || 200 })
        const extra = props || {}
        extra.x = 16
        extra.y = 16
        window.item = body.createObject(window.container, extra)
        verify(window.item !== null, "the item is made")
        waitForRendering(window.contentItem)
        return window
    }

    function entries(n) {
        const out = []
        for (let i = 0; i < n; ++i)
            out.push({ id: "p" + i + ".md", name: "Prompt " + i, description: "Description " + i })
        return out
    }

    function test_cardGolden() {
        const window = show(cardBody, { name: "Code review", description: "Reads a diff and lists what to fix, in order of risk." })
        compare(Golden.compare(window.item, "prompt_card"), "")
    }

    function test_viewGoldenAndCount() {
        const library = createTemporaryObject(fakeLibrary, testCase, { entries: entries(2) })
        const window = show(viewBody, { library: library }, 380)
        compare(library.appeared, 1)
        compare(findChild(window.item, "count").text, "2 prompts")
        compare(Golden.compare(window.item, "library_view"), "")
    }

    function test_emptyAndSearch() {
        const library = createTemporaryObject(fakeLibrary, testCase, { entries: [] })
        const window = show(viewBody, { library: library }, 380)
        compare(findChild(window.item, "emptyState").text, "No prompts yet.")
        compare(Golden.compare(window.item, "library_view_empty"), "")
        library.entries = entries(3)
        const field = findChild(window.item, "searchField")
        field.forceActiveFocus()
        keyClick(Qt.Key_Z)
        compare(library.searchText, "z")
        compare(findChild(window.item, "emptyState").text, "No prompts match \"z\".")
        compare(findChild(window.item, "count").text, "3 prompts")
    }

    function test_accentCycle() {
        const library = createTemporaryObject(fakeLibrary, testCase, { entries: entries(7) })
        const window = show(viewBody, { library: library }, 380)
        const grid = findChild(window.item, "grid")
        grid.positionViewAtEnd()
        waitForRendering(window.contentItem)
        const look = Qt.createQmlObject("import Kivo; LibraryLook {}", testCase)
        compare(look.accentAt(6), look.accentAt(0))
        verify(look.accentAt(5) !== look.accentAt(0))
        compare(look.accents.length, 6)
        look.destroy()
    }

    function test_deleteAsksFirst() {
        const library = createTemporaryObject(fakeLibrary, testCase, { entries: entries(1) })
        const window = show(viewBody, { library: library }, 380)
        const button = findChild(window.item, "deleteButton")
        mouseClick(button)
        const alert = findChild(window.item, "deleteConfirmation")
        verify(alert.visible)
        compare(findChild(alert, "alertTitle").text, "Delete Prompt 0?")
        mouseClick(findChild(alert, "alertCancel"))
        compare(library.deleted.length, 0)
        mouseClick(button)
        mouseClick(findChild(alert, "alertConfirm"))
        compare(library.deleted, ["p0.md"])
    }

    function test_actionCards() {
        const window = show(actionBody, {}, 300)
        compare(Golden.compare(window.item, "action_cards"), "")
        const urlCard = findChild(window.item, "urlCard")
        mouseClick(urlCard)
        verify(urlCard.showPlaceholderAlert)
        compare(findChild(urlCard, "alertMessage").text, "Not wired yet.")
    }

    function test_cancelledPanelShowsNothing() {
        const window = show(promptImportBody, {}, 200)
        const card = window.item
        card.panel.rejected()
        verify(!card.showResultAlert)
        compare(card.resultMessage, "")
    }

    // An import that needs the user's word asks first: Cancel drops it, and nothing is reported.
    function test_importQuestionIsAskedAndCanBeDeclined() {
        const window = show(promptImportBody, {}, 200)
        const card = window.item
        card.importer.questionAsked("many holds 201 text files. Import them all as prompts?")
        const question = findChild(card, "questionAlert")
        verify(question.visible)
        compare(question.message, "many holds 201 text files. Import them all as prompts?")
        compare(findChild(question, "alertConfirm").text, "Import")
        mouseClick(findChild(question, "alertCancel"))
        verify(!question.visible)
        verify(!card.showResultAlert)
    }

    // No desktop dialog picks both: a click asks for a file or a folder first, each panel opening
    // where the prompt import's dialogs open.
    function test_promptImportOffersAFileOrAFolder() {
        const window = show(promptImportBody, {}, 200)
        const card = window.item
        verify(card.folderPanel !== null)
        compare(card.panel.currentFolder, DialogFolders.startFolder("promptImport"))
        compare(card.folderPanel.currentFolder, DialogFolders.startFolder("promptImport"))
        mouseClick(card)
        const menu = findChild(card, "importKindMenu")
        tryVerify(() => menu.opened)
        compare(menu.count, 2)
        compare(menu.itemAt(0).text, "A File…")
        compare(menu.itemAt(1).text, "A Folder…")
        menu.close()
        card.folderPanel.rejected()
        verify(!card.showResultAlert)
    }

    function test_importRowCard() {
        const window = show(rowCardBody, {}, 100)
        compare(Golden.compare(window.item, "import_row_card"), "")
    }

    function test_freshForm() {
        const window = show(formBody, {}, 720)
        const form = window.item.form
        compare(form.validationMessage, "Required: Name, Prompt body")
        verify(!findChild(window.item, "saveButton").enabled)
        compare(Golden.compare(window.item, "prompt_form"), "")
        form.name = "   "
        form.promptBody = "x"
        compare(form.validationMessage, "Required: Name")
    }
}
