import QtQuick
import QtTest
import Kivo
import KivoTest

// The per-harness setup panels, installed and not, in both appearances, without a core: no program
// runs, so the command-based panels show their checking row; OpenClaw and ZeroClaw find no token;
// OpenCode's server is looked for on port 9, where nothing answers on this machine.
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
        const harness = {id: h.id, name: h.name, description: h.description, binaryName: h.binaryName}
        if (data.name === "OpenCodeSetup")
            harness.transportConfig = {host: "127.0.0.1", port: 9}
        box.loader.setSource("qrc:/qt/qml/Kivo/Attic/Sections/Harness/" + data.name + ".qml", {
            harness: harness,
            detectedPaths: data.installed ? ["/usr/local/bin/" + h.binaryName, "/opt/bin/" + h.binaryName] : [],
            width: 440
        })
        verify(box.loader.item)
        const panel = box.loader.item
        // OpenClaw's and ZeroClaw's token checks read a file instead of running a program: wait for its answer.
        if (data.name === "OpenClawSetup" || data.name === "ZeroClawSetup")
            tryVerify(() => panel.frame.authState !== "checking")
        if (data.installed && data.name === "OpenCodeSetup") {
            tryVerify(() => panel.frame.serverState === "stopped", 20000)
            compare(findChild(panel, "serverCommand").text, "opencode serve --port 9 --hostname 127.0.0.1")
        }
        // Where the program signs in with a key (or OpenClaw's gateway with a token), the panel
        // offers a field for it.
        if (data.installed)
            compare(findChild(panel, "apiKeyField") !== null && findChild(panel, "apiKeyField").visible,
                    data.name === "ClaudeCodeSetup" || data.name === "CodexSetup" || data.name === "OpenClawSetup")
        // Codex also signs in with a code entered on another device, beside its other sign-in.
        if (data.installed) {
            const device = findChild(panel, "deviceLoginButton")
            const auth = findChild(panel, "authButton")
            if (data.name === "CodexSetup") verify(device !== null && auth !== null && device.visible === auth.visible)
            else verify(device === null || !device.visible)
        }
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

    // A sign-in whose program prints an address and waits: the address shows while it runs, with
    // Cancel; Cancel ends it. (The program is the shell, told what to print; no core is needed for a
    // command that uses no stored key.)
    function test_sign_in_output_as_it_comes_and_cancel() {
        const h = panels.CodexSetup
        const box = createTemporaryObject(panelBox, testCase, {mode: Appearance.Light})
        box.loader.setSource("qrc:/qt/qml/Kivo/Attic/Sections/Harness/CodexSetup.qml", {
            harness: {id: h.id, name: h.name, description: h.description, binaryName: h.binaryName},
            path: "/bin/sh", width: 440
        })
        const panel = box.loader.item
        verify(panel)
        panel.frame.statusArguments = ["-c", "exit 1"]
        panel.frame.loginArguments = ["-c", "echo 'Open https://auth.example.test/device and enter ABCD-1234'; read code"]
        panel.frame.refreshAuthentication()
        tryVerify(() => panel.frame.authState === "signedOut", 20000)
        mouseClick(findChild(panel, "authButton"))
        tryVerify(() => panel.frame.loginOutput.indexOf("ABCD-1234") >= 0, 20000)
        verify(panel.frame.authRunning)
        const cancel = findChild(panel, "cancelLoginButton")
        verify(cancel.visible)
        verify(findChild(panel, "loginOutput").visible)
        waitForRendering(box)
        compare(Golden.compare(box, "harness_sign_in_running"), "")
        mouseClick(cancel)
        tryVerify(() => !panel.frame.authRunning, 20000)
        verify(!findChild(panel, "loginOutput").visible)
        verify(!findChild(panel, "cancelLoginButton").visible)
    }
}
