import QtQuick
import Kivo

// The local half of the Compute section: a tab per local engine; for the open one its name, whether
// a target of it is stored, its actions, and on demand its settings (endpoint, format, hooks, health).
Column {
    id: block

    property QtObject store
    readonly property var kivo: Appearance.kivo
    readonly property var engine: store ? store.engine : ({})
    readonly property bool hasEngine: engine.id !== undefined
    readonly property bool busy: store ? store.busy : false
    function faded(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    spacing: 12

    AtticSectionHeader {
        title: "Local"
        icon: "laptopcomputer"
    }
    AtticCard {
        width: parent.width
        padding: 0
        Rectangle {
            width: parent.width
            height: Math.max(engineTabs.implicitHeight, 1)
            color: block.faded(block.kivo.surface, 0.5)
            Row {
                id: engineTabs
                Repeater {
                    model: block.store ? block.store.engineTabs : []
                    delegate: CredentialTab {
                        required property var modelData
                        objectName: "engineTab_" + modelData.id
                        name: modelData.name
                        isSelected: modelData.selected
                        isConfigured: modelData.configured
                        onClicked: block.store.selectEngineTab(modelData.id)
                    }
                }
            }
        }
        AtticDivider {}
        Item {
            visible: !block.hasEngine
            width: parent.width
            height: visible ? empty.implicitHeight + 32 : 0
            Text {
                id: empty
                x: 16
                y: 16
                text: "No local engines found in compute catalog."
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: block.kivo.textSecondary
            }
        }
        Column {
            visible: block.hasEngine
            x: 16
            width: parent.width - 32
            topPadding: 16
            bottomPadding: 16
            spacing: 8

            Item {
                objectName: "engineHeader"
                width: parent.width
                height: Math.max(names.implicitHeight, actions.implicitHeight)
                MouseArea {
                    objectName: "engineHeaderArea"
                    anchors.fill: parent
                    onClicked: block.store.toggleEngineSettings(block.engine.id)
                }
                Column {
                    id: names
                    width: parent.width - actions.width - 12
                    spacing: 4
                    Text {
                        width: parent.width
                        text: block.engine.name || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: block.kivo.textPrimary
                    }
                    Text {
                        width: parent.width
                        text: block.engine.description || ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 12
                        color: block.kivo.textSecondary
                    }
                    // The launch could not install the local engine: the reason, where the user
                    // connects it.
                    Text {
                        objectName: "engineLaunchFailure"
                        width: parent.width
                        visible: block.engine.id === "ambrel" && block.engine.connected !== true && EngineLaunchStatus.failure !== ""
                        text: EngineLaunchStatus.failure
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: block.kivo.error
                    }
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    spacing: 8
                    AtticStatusBadge {
                        objectName: "engineBadge"
                        anchors.verticalCenter: parent.verticalCenter
                        text: block.engine.connected ? "Connected" : "Available"
                        color: block.engine.connected ? block.kivo.success : block.kivo.textSecondary
                    }
                    ComputeButton {
                        objectName: "connectButton"
                        visible: !block.engine.connected
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Connect"
                        filled: true
                        enabled: !block.busy
                        onClicked: block.store.connectLocalProvider(block.engine.id)
                    }
                    ComputeButton {
                        objectName: "stopButton"
                        visible: block.engine.connected === true
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Stop"
                        tint: block.kivo.error
                        enabled: !block.busy
                        onClicked: block.store.disconnectLocalProvider(block.engine.id)
                    }
                    ComputeButton {
                        objectName: "restartButton"
                        visible: block.engine.connected === true
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Restart"
                        enabled: !block.busy
                        onClicked: block.store.restartLocalProvider(block.engine.id)
                    }
                    ComputeButton {
                        objectName: "engineTestButton"
                        visible: block.engine.connected === true
                        anchors.verticalCenter: parent.verticalCenter
                        title: "Test"
                        icon: "bolt"
                        onClicked: block.store.testLocalProvider(block.engine.id)
                    }
                    Item {
                        objectName: "gearButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 21
                        height: 20
                        SymbolIcon {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            name: "gearshape"
                            size: 11
                            color: block.faded(block.kivo.textSecondary, 0.75)
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: block.store.toggleEngineSettings(block.engine.id)
                        }
                    }
                }
            }

            Column {
                objectName: "engineSettings"
                visible: block.engine.expanded === true
                width: parent.width
                AtticDivider {}
                Repeater {
                    model: [
                        { key: "endpoint", label: "Endpoint", placeholder: "http://127.0.0.1:11434" },
                        { key: "apiFormat", label: "API Format" },
                        { key: "startHook", label: "Start", placeholder: "Shell command to run on connect (e.g. ollama serve)" },
                        { key: "stopHook", label: "Stop", placeholder: "Shell command to run on disconnect" },
                        { key: "healthCheck", label: "Health", placeholder: "URL or command to verify the engine is running" }
                    ]
                    delegate: Column {
                        id: settingRow
                        required property var modelData
                        required property int index
                        width: parent.width
                        AtticDivider { visible: settingRow.index > 0 }
                        Item {
                            width: parent.width
                            height: Math.max(rowLabel.implicitHeight, control.height) + 24
                            Text {
                                id: rowLabel
                                anchors.verticalCenter: parent.verticalCenter
                                text: settingRow.modelData.label
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: block.kivo.textPrimary
                            }
                            Item {
                                id: control
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.min(400, parent.width - rowLabel.implicitWidth - 12)
                                height: settingRow.modelData.key === "apiFormat" ? formats.implicitHeight : textField.implicitHeight
                                ComputeSegmentedPicker {
                                    id: formats
                                    objectName: "formatPicker"
                                    visible: settingRow.modelData.key === "apiFormat"
                                    width: parent.width
                                    options: visible ? (block.engine.formats || []).map(function(f) { return { value: f.raw, label: f.label } }) : []
                                    current: block.engine.apiFormat || ""
                                    onActivated: function(value) { block.store.setEngineAPIFormat(block.engine.id, value) }
                                }
                                ComputeMonoInput {
                                    id: textField
                                    objectName: "input_" + settingRow.modelData.key
                                    visible: settingRow.modelData.key !== "apiFormat"
                                    width: parent.width
                                    placeholder: settingRow.modelData.placeholder || ""
                                    text: block.engine[settingRow.modelData.key] || ""
                                    onEdited: function(value) {
                                        const id = block.engine.id
                                        switch (settingRow.modelData.key) {
                                        case "endpoint": block.store.setEngineEndpoint(id, value); break
                                        case "startHook": block.store.setEngineStartHook(id, value); break
                                        case "stopHook": block.store.setEngineStopHook(id, value); break
                                        case "healthCheck": block.store.setEngineHealthCheck(id, value); break
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
