import QtQuick
import QtTest
import Kivo
import KivoTest

// The block views in both appearances, and how the answer blocks read and write a card's answers.
TestCase {
    id: testCase
    name: "BlockViews"
    width: 640
    height: 900
    when: windowShown
    visible: true

    // Stands for the move card's recorded answers: block id to text.
    component Answers: QtObject {
        property var responses: ({})
        property int writes: 0
        function record(id, value) {
            const next = Object.assign({}, responses)
            next[id] = value
            responses = next
            writes += 1
        }
    }

    component Board: Rectangle {
        id: board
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

    component AnswerBoard: Board {
        id: answerBoard
        property alias chosen: chosenChoice
        Answers { id: boardAnswers; responses: ({"picked": "Ship it", "flag": "true", "why": "Because it is ready."}) }
        ChoiceBlockView {
            id: chosenChoice
            blockId: "picked"
            question: "Release now?"
            options: ["Ship it", "Wait a day"]
            selection: boardAnswers.responses["picked"]
        }
        ChoiceBlockView {
            blockId: "open"
            question: "Nothing chosen yet"
            options: ["One", "Two"]
        }
        RankingBlockView {
            blockId: "rank"
            question: "Order these"
            items: ["Tests", "Docs", "Bench"]
        }
        FreeformBlockView {
            blockId: "why"
            question: "Why?"
            text: MoveBlocks.freeformText(boardAnswers.responses["why"])
        }
        ToggleBlockView {
            blockId: "flag"
            question: "Notify the team"
            isOn: MoveBlocks.toggleIsOn(boardAnswers.responses["flag"], false)
        }
        ConfirmationBlockView {
            blockId: "confirm"
            message: "Delete the three stale branches?"
        }
    }

    component SourceBoard: Board {
        id: sourceBoard
        property alias snippet: snippet
        property alias excerpt: excerpt
        SnippetBlockView {
            id: snippet
            path: "src/engine/main.rs"
            content: "fn main() {\n    let answer = compute(42); // a rather long line that scrolls sideways\n}\n"
            startLine: 40
            endLine: 42
            language: "rust"
            highlights: [{line: 41, style: "warning"}, {match: "main", style: "search"}]
        }
        ExcerptBlockView {
            id: excerpt
            content: "Simple things should be simple,\ncomplex things should be possible."
            source: "Alan Kay"
            sourceUrl: "https://example.com/quote"
            highlights: [{match: "possible", style: "code"}]
        }
        ExcerptBlockView {
            content: "Plain quotation without highlights."
            source: "Notes"
        }
    }

    component TextBoard: Board {
        id: textBoard
        property alias code: code
        TextBlockView {
            content: "Some **bold** text and a list:\n\n- one\n- two"
        }
        CodeBlockView {
            id: code
            language: "python"
            content: "def area(r):\n    return 3.14159 * r * r  # the long comment goes on past the right edge"
        }
        CodeBlockView {
            content: "no badge here"
        }
        TerminalBlockView {
            content: "$ make test\n[ok] 12 passed\x1b[0m"
        }
    }

    component CompareBoard: Board {
        id: compareBoard
        property alias diff: diff
        DiffBlockView {
            id: diff
            before: "alpha\nbeta\ngamma"
            after: "alpha\nBETA\ngamma\ndelta"
            filename: "notes.txt"
            language: "text"
        }
        BeforeAfterBlockView {
            before: "Timeout 30 s"
            after: "Timeout 90 s, retried twice before giving up"
            label: "Network settings"
        }
        SideBySideBlockView {
            leftContent: "Postgres"
            rightContent: "SQLite"
            leftLabel: "Option A"
        }
        DataBlockView {
            headers: ["name", "size"]
            rows: [["a.txt", "12"], ["a much longer file name.txt", "7", "extra"], ["c"]]
        }
    }

    Row {
        spacing: 0
        AnswerBoard { id: answersDark; dark: true }
        AnswerBoard { id: answersLight; dark: false }
    }

    function findNamed(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found) return found
        }
        return null
    }

    function showBoard(component, dark) {
        const board = createTemporaryObject(component, testCase, {dark: dark})
        waitForRendering(board)
        return board
    }

    function test_a_answer_goldens() {
        waitForRendering(answersDark)
        compare(Golden.compare(answersDark, "answers_dark"), "")
        compare(Golden.compare(answersLight, "answers_light"), "")
    }

    function test_b_source_goldens() {
        for (const dark of [true, false]) {
            const board = showBoard(sourceBoardComponent, dark)
            compare(Golden.compare(board, dark ? "sources_dark" : "sources_light"), "")
        }
    }

    function test_c_text_goldens() {
        for (const dark of [true, false]) {
            const board = showBoard(textBoardComponent, dark)
            compare(Golden.compare(board, dark ? "text_dark" : "text_light"), "")
        }
    }

    function test_d_compare_goldens() {
        for (const dark of [true, false]) {
            const board = showBoard(compareBoardComponent, dark)
            compare(Golden.compare(board, dark ? "compare_dark" : "compare_light"), "")
        }
    }

    function test_e_diff_on_before_and_scrolled_code() {
        const board = showBoard(compareBoardComponent, true)
        mouseClick(findNamed(board.diff, "segmentBefore"))
        verify(board.diff.showBefore)
        compare(findNamed(board.diff.codeArea, "monoText").text, "alpha\nbeta\ngamma")
        compare(findNamed(board.diff, "added").text, "2 added")   // "BETA", "delta"
        compare(findNamed(board.diff, "removed").text, "1 removed")
        waitForRendering(board)
        compare(Golden.compare(board.diff, "diff_before_dark"), "")

        const text = showBoard(textBoardComponent, false)
        const scroller = text.code.codeArea.flickable
        verify(scroller.contentWidth > scroller.width)
        scroller.contentX = scroller.contentWidth - scroller.width
        waitForRendering(text)
        compare(Golden.compare(text.code, "code_scrolled_light"), "")
    }

    function test_f_excerpt_hover() {
        const board = showBoard(sourceBoardComponent, true)
        const excerpt = board.excerpt
        const shape = findNamed(excerpt, "cardShape")
        verify(!excerpt.isHovered)
        fuzzyCompare(shape.border.color.a, 0.2, 0.01)
        mouseMove(excerpt, 40, 20)
        tryVerify(() => excerpt.isHovered)
        fuzzyCompare(shape.border.color.a, 0.3, 0.01)
        fuzzyCompare(shape.border.color.r, excerpt.kivo.accent.r, 0.01)
        waitForRendering(board)
        compare(Golden.compare(excerpt, "excerpt_hovered_dark"), "")
        mouseMove(board, 5, 2)
        tryVerify(() => !excerpt.isHovered)
    }

    // A fresh choice wired to a fresh fake of the card's answers.
    Component {
        id: choiceComponent
        Item {
            id: host
            property alias answers: answers
            property alias view: view
            property var options: ["a", "b", "c"]
            property var defaultOption: undefined
            property var initial: ({})
            width: 300
            height: 300
            Answers { id: answers; responses: host.initial }
            ChoiceBlockView {
                id: view
                width: 280
                blockId: "choice"
                question: "Pick one"
                options: host.options
                defaultOption: host.defaultOption
                selection: answers.responses["choice"]
                onSelectionWritten: value => answers.record("choice", value)
            }
        }
    }

    function chosenRows(view) {
        const chosen = []
        for (let i = 0; i < view.options.length; ++i) {
            if (findNamed(view, "option" + i).chosen) chosen.push(i)
        }
        return chosen
    }

    function test_choice_default_and_taps_data() {
        return [
            {tag: "default applied", options: ["a", "b", "c"], defaultOption: 1, initial: {}, recorded: "b", writes: 1, rows: [1]},
            {tag: "no default", options: ["a", "b"], defaultOption: undefined, initial: {}, recorded: undefined, writes: 0, rows: []},
            {tag: "negative default", options: ["a", "b"], defaultOption: -1, initial: {}, recorded: undefined, writes: 0, rows: []},
            {tag: "default past the end", options: ["a", "b"], defaultOption: 2, initial: {}, recorded: undefined, writes: 0, rows: []},
            {tag: "no options", options: [], defaultOption: 0, initial: {}, recorded: undefined, writes: 0, rows: []},
            {tag: "unknown answer kept", options: ["a", "b"], defaultOption: 0, initial: {"choice": "zzz"}, recorded: "zzz", writes: 0, rows: []},
            {tag: "equal texts both chosen", options: ["x", "x", "y"], defaultOption: 1, initial: {}, recorded: "x", writes: 1, rows: [0, 1]},
            {tag: "empty option", options: ["", "y"], defaultOption: 0, initial: {}, recorded: "", writes: 1, rows: [0]},
        ]
    }

    function test_choice_default_and_taps(data) {
        const host = createTemporaryObject(choiceComponent, testCase,
                                           {options: data.options, defaultOption: data.defaultOption, initial: data.initial})
        compare(host.answers.responses["choice"], data.recorded)
        compare(host.answers.writes, data.writes)
        compare(chosenRows(host.view), data.rows)
        if (data.options.length === 0) {
            return
        }
        // A tap records the row's text; tapping it again records the same text again.
        const last = data.options.length - 1
        mouseClick(findNamed(host.view, "option" + last))
        compare(host.answers.responses["choice"], data.options[last])
        mouseClick(findNamed(host.view, "option" + last))
        compare(host.answers.writes, data.writes + 2)
        verify(chosenRows(host.view).indexOf(last) >= 0)
        // Appearing again writes no default over the answer.
        host.view.visible = false
        host.view.visible = true
        compare(host.answers.writes, data.writes + 2)
    }

    Component {
        id: toggleComponent
        Item {
            id: host
            property alias answers: answers
            property alias view: view
            property bool defaultValue: false
            property var initial: ({})
            width: 300
            height: 100
            Answers { id: answers; responses: host.initial }
            ToggleBlockView {
                id: view
                width: 280
                blockId: "t"
                question: "Enable"
                defaultValue: host.defaultValue
                isOn: MoveBlocks.toggleIsOn(answers.responses["t"], host.defaultValue)
                onIsOnWritten: value => answers.record("t", MoveBlocks.toggleText(value))
            }
        }
    }

    function test_toggle_reads_and_flips_data() {
        return [
            {tag: "true", initial: {"t": "true"}, defaultValue: false, on: true},
            {tag: "TRUE", initial: {"t": "TRUE"}, defaultValue: true, on: false},
            {tag: "yes", initial: {"t": "yes"}, defaultValue: true, on: false},
            {tag: "nothing, default true", initial: {}, defaultValue: true, on: true},
            {tag: "nothing, default false", initial: {}, defaultValue: false, on: false},
        ]
    }

    function test_toggle_reads_and_flips(data) {
        const host = createTemporaryObject(toggleComponent, testCase, {defaultValue: data.defaultValue, initial: data.initial})
        const toggle = findNamed(host.view, "switch")
        compare(toggle.checked, data.on)
        compare(host.answers.writes, 0)  // never flipped: nothing recorded
        mouseClick(toggle)
        compare(host.answers.responses["t"], data.on ? "false" : "true")
        mouseClick(toggle)
        compare(host.answers.responses["t"], data.on ? "true" : "false")
        compare(toggle.checked, data.on)
    }

    Component {
        id: freeformComponent
        Item {
            id: host
            property alias answers: answers
            property alias view: view
            property var placeholder: undefined
            // What held the keyboard before a click in the field.
            property alias elsewhere: elsewhere
            width: 300
            height: 300
            Answers { id: answers }
            Item { id: elsewhere; focus: true }
            FreeformBlockView {
                id: view
                width: 280
                blockId: "f"
                question: "Tell us"
                placeholder: host.placeholder
                text: MoveBlocks.freeformText(answers.responses["f"])
                onTextWritten: value => answers.record("f", value)
            }
        }
    }

    function test_freeform_records_every_edit() {
        const host = createTemporaryObject(freeformComponent, testCase)
        compare(findNamed(host.view, "prompt").text, "Enter your response...")
        const field = host.view.field
        field.forceActiveFocus()
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Space)
        compare(host.answers.responses["f"], "a ")
        keyClick(Qt.Key_Backspace)
        keyClick(Qt.Key_Backspace)
        compare(host.answers.responses["f"], "")
        verify("f" in host.answers.responses)
        verify(findNamed(host.view, "prompt").visible)

        const empty = createTemporaryObject(freeformComponent, testCase, {placeholder: ""})
        compare(findNamed(empty.view, "prompt").text, "")
    }

    // A click anywhere in the field's box takes the keyboard there, and the keys typed next land
    // in the field: on the text's line, on the empty lines below it, in the box's padding.
    function test_freeform_takes_the_keyboard_from_a_click_anywhere_in_its_box_data() {
        return [
            {tag: "on the line", x: 0.5, y: "line"},
            {tag: "on an empty line below", x: 0.5, y: 0.8},
            {tag: "in the padding below", x: 0.5, y: "bottomPadding"},
            {tag: "in the padding left", x: "leftPadding", y: 0.5},
        ]
    }

    function test_freeform_takes_the_keyboard_from_a_click_anywhere_in_its_box(data) {
        const host = createTemporaryObject(freeformComponent, testCase)
        host.answers.record("f", "so")
        const box = findNamed(host.view, "fieldBox")
        const line = host.view.lineHeight
        const x = data.x === "leftPadding" ? 4 : data.x * box.width
        const y = data.y === "line" ? 12 + line / 2 : data.y === "bottomPadding" ? box.height - 4 : data.y * box.height
        host.elsewhere.forceActiveFocus()
        mouseClick(box, x, y)
        verify(host.view.field.activeFocus)
        keyClick(Qt.Key_End)
        keyClick(Qt.Key_O)
        compare(host.answers.responses["f"], "soo")
        verify(!host.elsewhere.activeFocus)
    }

    function test_freeform_is_three_to_six_lines() {
        const host = createTemporaryObject(freeformComponent, testCase)
        const scroller = findNamed(host.view, "fieldScroller")
        const line = host.view.lineHeight
        fuzzyCompare(scroller.height, 3 * line, 0.5)
        host.answers.record("f", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10")
        compare(host.view.field.text, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10")
        fuzzyCompare(scroller.height, 6 * line, 0.5)
        verify(scroller.contentHeight > scroller.height)
    }

    function test_ranking_and_confirmation_record_nothing() {
        const ranking = createTemporaryObject(rankingComponent, testCase)
        compare(ranking.orderedItems, ["a", "b", "c"])
        for (let i = 0; i < 3; ++i) {
            const row = findNamed(ranking, "item" + i)
            compare(findNamed(row, "position").text, String(i + 1))
            verify(findNamed(row, "handle").visible)
            mouseClick(row)
        }
        ranking.items = ["z"]  // a later change of the block leaves the order shown
        ranking.visible = false
        ranking.visible = true
        compare(ranking.orderedItems, ["a", "b", "c"])
        verify(!("selectionWritten" in ranking) && !("textWritten" in ranking) && !("isOnWritten" in ranking))
        const confirmation = createTemporaryObject(confirmationComponent, testCase)
        verify(!("selectionWritten" in confirmation) && !("isOnWritten" in confirmation))
        compare(findNamed(confirmation, "message").height, 0)
        compare(confirmation.height, 32)
    }

    Component { id: rankingComponent; RankingBlockView { width: 280; question: "Rank"; items: ["a", "b", "c"] } }
    Component { id: confirmationComponent; ConfirmationBlockView { width: 280; message: ""; confirmLabel: "Yes" } }

    // The clipboard read back through a text field's paste.
    TextEdit { id: pasteTarget; visible: false }
    function clipboardText() {
        pasteTarget.text = ""
        pasteTarget.paste()
        return pasteTarget.text
    }

    function test_copy_buttons() {
        const board = showBoard(sourceBoardComponent, true)
        mouseClick(findNamed(board.snippet, "copyButton"))
        compare(clipboardText(), board.snippet.content)
        mouseClick(findNamed(board.excerpt, "copyButton"))
        compare(clipboardText(), "\"Simple things should be simple,\ncomplex things should be possible.\"\n\u2014 Alan Kay")
    }

    function test_snippet_header_and_gutter() {
        const board = showBoard(sourceBoardComponent, true)
        compare(findNamed(board.snippet, "fileName").text, "main.rs")
        compare(findNamed(board.snippet, "lineRange").text, "L40-42")
        compare(findNamed(board.snippet, "folder").text, "src/engine")
        compare(findNamed(board.snippet, "fileIcon").name, "gearshape.2")
        verify(findNamed(board.snippet, "gutter").visible)
        const bare = createTemporaryObject(bareSnippet, testCase)
        verify(!findNamed(bare, "gutter").visible)
        verify(!findNamed(bare, "lineRange").visible)
        compare(findNamed(bare, "folder").text, "")
        verify(findNamed(bare, "footer").height >= 12)
    }
    Component { id: bareSnippet; SnippetBlockView { width: 280; path: "main.py"; content: "x = 1"; endLine: 3 } }

    function test_data_cell_widths() {
        const table = createTemporaryObject(dataComponent, testCase)
        const widths = row => {
            const r = findNamed(table, "row" + row)
            const out = []
            for (let i = 0; i < r.children.length; ++i) {
                if (r.children[i].text !== undefined) out.push(Math.round(r.children[i].width))
            }
            return out
        }
        compare(widths(0), [96, 96])
        const wide = widths(1)
        compare(wide.length, 3)  // a row longer than the headers shows every cell
        verify(wide[0] > 96)
        compare(wide.slice(1), [96, 96])
        compare(widths(2), [96])  // a short row ends early
        compare(findNamed(table, "row3").height, 0)  // an empty row takes no height
    }
    Component {
        id: dataComponent
        DataBlockView {
            width: 280
            headers: ["h1", "h2"]
            rows: [["1", "2"], ["a text much wider than eighty points", "x", "y"], ["z"], []]
        }
    }

    Component { id: sourceBoardComponent; SourceBoard {} }
    Component { id: textBoardComponent; TextBoard {} }
    Component { id: compareBoardComponent; CompareBoard {} }
}
