import QtQuick
import QtTest
import Kivo
import KivoTest

// The per-harness setup panels, installed and not, in both appearances, without a core: no program
// runs, so the command-based panels show their checking row; OpenClaw and ZeroClaw find no token.
TestCase {
    id: testCase
    name: "HarnessPanels"
    width: 480
    height: 520
    when: windowShown
    visible: true

    Component {
        id: panelBox
        Rectangle {
            property int mode: Appearance.Light
            property alias loader: loader
            Appearance.forced: mode
            width: 440
            height: loader.item ? loader.item.implicitHeight : 0
            color: Appearance.kivo.backgroundDark
            Loader { id: loader; width: 440 }
        }
    }

    readonly property var panels: ({
        ClaudeCodeSetup: {id: "claude-code", name: "Claude Code", description: "Anthropic's coding agent.", binaryName: "claude",
                          package: "@anthropic-ai/claude-code", runtime: false},
        CodexSetup: {id: "codex", name: "Codex", description: "OpenAI's coding agent.", binaryName: "codex",
                     package: "@openai/codex", runtime: true},
        OpenCodeSetup: {id: "opencode", name: "OpenCode", description: "The open source coding agent.", binaryName: "opencode",
                        package: "opencode-ai", runtime: false},
        OpenClawSetup: {id: "openclaw", name: "OpenClaw", description: "A personal assistant gateway.", binaryName: "openclaw",
                        package: "openclaw", runtime: true},
        ZeroClawSetup: {id: "zeroclaw", name: "ZeroClaw", description: "A lean agent runtime.", binaryName: "zeroclaw",
                        package: "", runtime: true}
    })

    function test_panels_data() {
        const rows = []
        for (const name of Object.keys(panels))
            for (const installed of [true, false])
                for (const dark of [false, true])
                    rows.push({tag: name + (installed ? "_installed" : "_missing") + (dark ? "_dark" : "_light"),
                               name: name, installed: installed, dark: dark})
        return rows
    }

    function test_panels(data) {
        const h = panels[data.name]
        const box = createTemporaryObject(panelBox, testCase, {mode: data.dark ? Appearance.Dark : Appearance.Light})
        box.loader.setSource("qrc:/qt/qml/Kivo/Attic/Sections/Harness/" + data.name + ".qml", {
            harness: {id: h.id, name: h.name, description: h.description, binaryName: h.binaryName},
            detectedPaths: data.installed ? ["/usr/local/bin/" + h.binaryName, "/opt/bin/" + h.binaryName] : [],
            width: 440
        })
        verify(box.loader.item)
        const panel = box.loader.item
        // OpenClaw's and ZeroClaw's token checks read a file instead of running a program: wait for its answer.
        if (data.name === "OpenClawSetup" || data.name === "ZeroClawSetup")
            tryVerify(() => panel.frame.authState !== "checking")
        waitForRendering(box)
        compare(panel.frame.harness.id, h.id)
        compare(panel.frame.isInstalled, data.installed)
        compare(findChild(panel, "installButton").visible, !data.installed)
        compare(panel.frame.installPackage, h.package)
        compare(panel.frame.hasRuntimeConnection, h.runtime)
        if (data.installed && data.name === "ClaudeCodeSetup")
            compare(findChild(panel, "integrationButton").text, "Configure")
        if (data.installed && data.name === "ZeroClawSetup")
            verify(!findChild(panel, "pairButton").enabled)  // no code typed
        compare(Golden.compare(box, "harness_" + data.tag.toLowerCase()), "")
    }
}
