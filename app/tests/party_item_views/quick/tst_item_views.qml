import QtQuick
import QtTest
import Kivo
import KivoItemViewsTest
import KivoTest

// Every call item view offscreen: what each shows for its item, the output row of calls, the
// collapsible cards, hover, and a golden of each in both appearances.
TestCase {
    id: testCase
    name: "ItemViews"
    when: windowShown

    Component { id: frameComponent; ViewFrame {} }

    function item(fields) { return ItemFixture.message(fields) }
    function frame(source, properties, dark) {
        const f = createTemporaryObject(frameComponent, testCase, { content: source, dark: dark === undefined ? true : dark, viewWidth: 320 })
        for (const key in properties) f.view[key] = properties[key]
        return f
    }
    function textOf(item, name) { return findChild(item, name).text }

    readonly property var shareCall: item({ id: "c1", item_type: "tool_call", call_id: "k1", name: "share_to_party",
        arguments: JSON.stringify({ content: "**Plan** for today\nThen more", recipient: "ben" }) })
    readonly property var shareOutput: item({ id: "o1", item_type: "tool_call_output", call_id: "k1",
        output: JSON.stringify({ status: "posted" }) })

    Component { id: computerCall; ComputerCallItemView { agentName: "Ada"; accentColor: "#d9822b"; timestampString: "09:41" } }
    Component { id: computerOutput; ComputerCallOutputItemView { timestampString: "09:41" } }
    Component { id: toolCall; ToolCallItemView { agentName: "Ada"; accentColor: "#d9822b"; timestampString: "09:41" } }
    Component { id: toolOutput; ToolCallOutputItemView { timestampString: "09:41" } }
    Component { id: codeInterpreter; CodeInterpreterItemView { timestampString: "09:41" } }
    Component { id: imageGeneration; ImageGenerationItemView { timestampString: "09:41" } }
    Component { id: mcpCall; McpCallItemView { timestampString: "09:41" } }
    Component { id: mcpRequest; McpApprovalRequestItemView { timestampString: "09:41" } }
    Component { id: mcpResponse; McpApprovalResponseItemView { timestampString: "09:41" } }
    Component { id: localShell; LocalShellItemView { timestampString: "09:41" } }
    Component { id: fileSearch; FileSearchItemView { timestampString: "09:41" } }

    function test_call_output_arrives_closed_and_stays_open() {
        const f = frame(computerCall, { message: item({ id: "c1", item_type: "computer_call", call_id: "k", name: "click_at",
                                                       arguments: "{\"x\":1}" }) })
        const section = findChild(f.view, "outputRow").parent
        verify(!section.visible)  // no output: no hairline, no row
        f.view.outputMessage = item({ id: "o1", item_type: "computer_call_output", call_id: "k", output: "{\"status\":\"done\"}" })
        verify(section.visible)
        compare(textOf(f.view, "outputToggle"), "Expand")
        verify(!findChild(f.view, "outputBody").visible)
        mouseClick(findChild(f.view, "outputRow"))
        compare(textOf(f.view, "outputToggle"), "Collapse")
        verify(findChild(f.view, "outputBody").visible)
        verify(findChild(f.view, "outputBody").height <= 220 + 12)
        // A re-read of the output keeps the row open.
        f.view.outputMessage = item({ id: "o1", item_type: "computer_call_output", call_id: "k", output: "{\"status\":\"failed\"}" })
        verify(f.view.isOutputExpanded)
        compare(String(findChild(f.view, "statusDot").color), String(PartyCallHelpers.statusColor("failure")))
        compare(String(findChild(f.view, "outputLabel").color), String(Qt.alpha(SystemColors.blue, 0.58)))  // the flag, not the status
    }

    function test_status_dot_data() {
        return [
            { tag: "error flag", output: "plain text", status: "failed", dot: "failure", red: true },
            { tag: "posted", output: "{\"status\":\"posted\"}", status: "", dot: "success", red: false },
            { tag: "unknown word", output: "{\"status\":\"queued\"}", status: "", dot: "", red: false },
            { tag: "not json", output: "ok", status: "", dot: "", red: false },
        ]
    }
    function test_status_dot(data) {
        const f = frame(toolCall, { message: shareCall, outputMessage: item({ id: "o", item_type: "tool_call_output",
                                    call_id: "k1", output: data.output, status: data.status }) })
        const dot = findChild(f.view, "statusDot")
        compare(dot.visible, data.dot !== "")
        if (data.dot !== "") compare(String(dot.color), String(PartyCallHelpers.statusColor(data.dot)))
        compare(String(findChild(f.view, "outputLabel").color) === String(Qt.alpha(SystemColors.red, 0.78)), data.red)
    }

    function test_tool_header_and_arguments_by_category_data() {
        return [
            { tag: "share", name: "share_to_party", header: "Ada used Share To Party", body: "CommunicationToolArgumentsView" },
            { tag: "namespaced", name: "mcp__party__share_to_party", header: "Ada used Share To Party", body: "CommunicationToolArgumentsView" },
            { tag: "reaction", name: "react_to_party", header: "Ada used React To Party", body: "ReactionToolArgumentsView" },
            { tag: "routing", name: "route_party_message", header: "Ada used Route Party Message", body: "PartyPayloadBlock" },
            { tag: "blank", name: "   ", header: "Ada used Tool", body: "PartyPayloadBlock" },
        ]
    }
    function test_tool_header_and_arguments_by_category(data) {
        const f = frame(toolCall, { message: item({ id: "c", item_type: "tool_call", name: data.name,
                                                   arguments: JSON.stringify({ content: "hi", emoji: "★" }) }) })
        compare(findChild(f.view, "callHeader").text, data.header)
        verify(String(findChild(f.view, "argumentsBody").item).indexOf(data.body) === 0, String(findChild(f.view, "argumentsBody").item))
    }

    function test_shared_message_preview_and_recipient() {
        const f = frame(toolCall, { message: shareCall })
        compare(textOf(f.view, "preview"), "Plan for today")
        compare(textOf(f.view, "contentToggle"), "Expand")
        verify(!findChild(f.view, "sharedContent").visible)
        mouseClick(findChild(f.view, "previewRow"))
        verify(findChild(f.view, "sharedContent").visible)
        verify(!findChild(f.view, "preview").visible)
        compare(textOf(f.view, "recipient"), "ben")
        f.view.message = item({ id: "c1", item_type: "tool_call", name: "share_to_party", arguments: "{\"content\":\"x\"}" })
        verify(!findChild(f.view, "recipientRow").visible)
        f.view.message = item({ id: "c1", item_type: "tool_call", name: "share_to_party", arguments: "{\"content\":\"  \"}" })
        verify(!findChild(f.view, "previewRow").visible)  // blank content: the raw payload block
    }

    function test_reaction_without_message_id() {
        const f = frame(toolCall, { message: item({ id: "c", item_type: "tool_call", name: "react_to_party",
                                                   arguments: "{\"emoji\":\"★\"}" }) })
        compare(textOf(f.view, "reactionEmoji"), "★")
        verify(!findChild(f.view, "reactionMessageId").visible)
    }

    function test_collapse_data() {
        return [
            { tag: "code", source: codeInterpreter, item: { item_type: "code_interpreter", arguments: "print(1)", output: "1" } },
            { tag: "shell", source: localShell, item: { item_type: "local_shell", arguments: "ls", output: "a\nb" } },
            { tag: "tool output", source: toolOutput, item: { item_type: "tool_call_output", output: "done" } },
        ]
    }
    function test_collapse(data) {
        const f = frame(data.source, { message: item(data.item) })
        const body = findChild(f.view, "body")
        const toggle = findChild(f.view, "toggleButton")
        verify(body.visible)
        compare(toggle.text, "Collapse")
        const open = f.view.height
        mouseClick(toggle)
        verify(!body.visible)
        compare(toggle.text, "Expand")
        tryVerify(() => f.view.height < open)  // the column lays out at the next polish
        mouseClick(toggle)
        verify(body.visible)
    }

    function test_code_interpreter_rows_data() {
        return [
            { tag: "code only", item: { item_type: "code_interpreter", arguments: "x = 1" }, code: true, output: false },
            { tag: "output only", item: { item_type: "code_interpreter", arguments: "", output: "42" }, code: false, output: true },
            { tag: "neither", item: { item_type: "code_interpreter", arguments: "" }, code: false, output: false },
            { tag: "other kind", item: { item_type: "mcp_call", name: "n", arguments: "{}" }, code: true, output: true },
        ]
    }
    function test_code_interpreter_rows(data) {
        const f = frame(codeInterpreter, { message: item(data.item) })
        compare(findChild(f.view, "codeBlock").visible, data.code)
        compare(findChild(f.view, "outputBlock").visible, data.output)
    }

    function test_local_shell_rows() {
        const f = frame(localShell, { message: item({ item_type: "local_shell", arguments: "make\n  all" }) })
        compare(textOf(f.view, "commandLine"), "$ make\n  all")
        verify(!findChild(f.view, "shellOutput").visible)
        f.view.message = item({ item_type: "local_shell", arguments: "", output: Array(40).fill("line").join("\n") })
        verify(!findChild(f.view, "commandLine").visible)
        compare(findChild(f.view, "shellOutput").height, 200)
    }

    function test_named_calls_keep_names_and_show_empty_arguments() {
        const f = frame(mcpCall, { message: item({ item_type: "mcp_call", name: "srv.read_file__v2", arguments: "" }) })
        compare(textOf(f.view, "callName"), "srv.read_file__v2")
        verify(findChild(f.view, "argumentsBlock").visible)
        const g = frame(fileSearch, { message: item({ item_type: "file_search", name: "docs", arguments: "" }) })
        compare(findChild(g.view, "title").text, "File Search")
        verify(findChild(g.view, "argumentsBlock").height > 12)
    }

    function test_hover_reaches_the_card() {
        const f = frame(fileSearch, { message: item({ item_type: "file_search", name: "docs", arguments: "{}" }) })
        const border = findChild(f.view, "border")
        compare(border.border.width, 1.0)
        f.view.isHovered = true
        compare(border.border.width, 1.2)
    }

    function test_image_generation_sources_data() {
        return [
            { tag: "served", path: "/cat.png", shows: "image" },
            { tag: "not found", path: "/missing.png", shows: "text" },
        ]
    }
    function test_image_generation_sources(data) {
        const url = ItemFixture.servedImage(data.path)
        const f = frame(imageGeneration, { message: item({ item_type: "image_generation", output: url }) })
        const picture = findChild(f.view, "generatedImage")
        tryVerify(() => picture.status === Image.Ready || picture.status === Image.Error)
        if (data.shows === "image") {
            compare(picture.status, Image.Ready)
            verify(findChild(f.view, "imageArea").visible)
            verify(picture.paintedHeight <= 240)
        } else {
            verify(!findChild(f.view, "imageArea").visible)
            compare(textOf(f.view, "imageText"), url)
        }
    }

    function test_image_generation_text_fallbacks() {
        const f = frame(imageGeneration, { message: item({ item_type: "image_generation" }) })
        compare(textOf(f.view, "imageText"), "No image payload")
        f.view.message = item({ item_type: "image_generation", output: "ftp://host/cat.png" })
        compare(textOf(f.view, "imageText"), "ftp://host/cat.png")
    }

    function goldenViews() {
        const sha = ItemFixture.pngAttachments(1)[0].content_sha
        return [
            { name: "computer_call", source: computerCall, props: {
                message: item({ item_type: "computer_call", name: "click_at", arguments: "{\"x\":120,\"y\":48}" }),
                outputMessage: item({ item_type: "computer_call_output", output: "{\"status\":\"ok\"}" }), isOutputExpanded: true } },
            { name: "computer_output", source: computerOutput, props: {
                message: item({ item_type: "computer_call_output", output: "screen unavailable", status: "failed" }) } },
            { name: "tool_call_share", source: toolCall, props: { message: shareCall, outputMessage: shareOutput } },
            { name: "tool_call_reaction", source: toolCall, props: {
                message: item({ item_type: "tool_call", name: "react_to_party", arguments: "{\"emoji\":\"★\",\"message_id\":\"m-42\"}" }) } },
            { name: "tool_output", source: toolOutput, props: { message: item({ item_type: "tool_call_output", output: "{\"posted\":true,\"id\":7}" }) } },
            { name: "code_interpreter", source: codeInterpreter, props: {
                message: item({ item_type: "code_interpreter", arguments: "total = sum(range(10))\nprint(total)", output: "45" }) } },
            { name: "image_generation", source: imageGeneration, props: {
                message: item({ item_type: "image_generation", output: "kivo://content/" + sha + ".png" }) } },
            { name: "mcp_call", source: mcpCall, props: { message: item({ item_type: "mcp_call", name: "files.read", arguments: "{\"path\":\"notes.md\"}" }) } },
            { name: "mcp_request", source: mcpRequest, props: {
                message: item({ item_type: "mcp_approval_request", content: "Allow **files.read** on:\n\n- notes.md" }) } },
            { name: "mcp_response", source: mcpResponse, props: { message: item({ item_type: "mcp_approval_response", content: "Approved *once*." }) } },
            { name: "local_shell", source: localShell, props: { message: item({ item_type: "local_shell", arguments: "ls -1", output: "README.md\nsrc" }) } },
            { name: "file_search", source: fileSearch, props: { message: item({ item_type: "file_search", name: "design docs", arguments: "{\"query\":\"palette\"}" }) } },
        ]
    }

    function test_goldens() {
        const views = goldenViews()
        for (let i = 0; i < views.length; ++i) {
            for (const dark of [true, false]) {
                const f = frame(views[i].source, views[i].props, dark)
                const picture = findChild(f.view, "generatedImage")
                if (picture) tryCompare(picture, "status", Image.Ready)
                waitForRendering(f.view)
                compare(Golden.compare(f.holder, views[i].name + (dark ? "_dark" : "_light")), "", views[i].name)
                f.destroy()
            }
        }
    }
}
