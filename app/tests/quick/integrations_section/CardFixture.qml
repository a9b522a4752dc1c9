import QtQuick

// A card type as the tabs expect one: its record, the optional values, and the two signals.
Rectangle {
    property var integration
    property var entry
    property string mcpSetupURL
    property string mcpAuthType
    property bool isInstalled: false
    signal statusChange()
    signal installed(var integration)
    objectName: "cardFixture"
    implicitHeight: 20
    color: "gray"
}
