import QtQuick
import Kivo

// The Custom tab: a server added by hand, started by the core over stdio (command, arguments,
// environment) or reached over HTTP (URL). The "Add" button sits below the MCP server block (see
// IntegrationsAtticSection); the core's reason for a failed add shows under the rows.
Column {
    id: tab
    property QtObject store
    readonly property var kivo: Appearance.kivo
    readonly property bool isStdio: store.customTransport === "stdio"

    component FormRow: Item {
        id: row
        property string label
        default property alias control: slot.data
        width: tab.width
        height: Math.max(labelText.implicitHeight, slot.childrenRect.height) + 24
        Text {
            id: labelText
            anchors.verticalCenter: parent.verticalCenter
            text: row.label
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.Medium
            color: tab.kivo.textPrimary
        }
        Item {
            id: slot
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 400
            height: childrenRect.height
        }
    }

    FormRow {
        label: "Name"
        ComputeMonoInput {
            objectName: "customName"
            width: 400
            input.font.family: "DejaVu Sans"
            placeholder: "GitHub MCP"
            text: tab.store.customName
            onEdited: value => tab.store.customName = value
        }
    }
    AtticDivider { width: tab.width }
    FormRow {
        label: "Transport"
        ComputeSegmentedPicker {
            objectName: "customTransport"
            width: 400
            options: [{value: "stdio", label: "Stdio"}, {value: "http", label: "HTTP"}]
            current: tab.store.customTransport
            onActivated: value => tab.store.customTransport = value
        }
    }
    AtticDivider { width: tab.width }
    FormRow {
        label: tab.isStdio ? "Command" : "URL"
        ComputeMonoInput {
            objectName: "customTarget"
            width: 400
            placeholder: tab.isStdio ? "npx @modelcontextprotocol/server-github" : "http://localhost:3000/mcp"
            text: tab.isStdio ? tab.store.customCommand : tab.store.customHTTPURL
            onEdited: value => {
                if (tab.isStdio) tab.store.customCommand = value
                else tab.store.customHTTPURL = value
            }
        }
    }
    AtticDivider { width: tab.width; visible: tab.isStdio }
    FormRow {
        visible: tab.isStdio
        label: "Args"
        ComputeMonoInput {
            objectName: "customArgs"
            width: 400
            placeholder: "--token $GITHUB_TOKEN"
            text: tab.store.customArgs
            onEdited: value => tab.store.customArgs = value
        }
    }
    AtticDivider { width: tab.width; visible: tab.isStdio }
    FormRow {
        visible: tab.isStdio
        label: "Env"
        ComputeMonoInput {
            objectName: "customEnv"
            width: 400
            placeholder: "GITHUB_TOKEN=..., API_KEY=..."
            text: tab.store.customEnv
            onEdited: value => tab.store.customEnv = value
        }
    }
    Text {
        objectName: "customNotice"
        visible: tab.store.customNotice !== "" && tab.store.customErrorMessage === ""
        width: tab.width
        topPadding: 8
        text: tab.store.customNotice
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: tab.kivo.textSecondary
    }
    Text {
        objectName: "customError"
        visible: tab.store.customErrorMessage !== ""
        width: tab.width
        topPadding: 8
        text: tab.store.customErrorMessage
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 11
        color: tab.kivo.error
    }
}
