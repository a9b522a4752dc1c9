import QtQuick
import Kivo

// An MCP tool call: the tool's name as written and its arguments.
NamedArgumentsCard {
    title: "MCP Call"
    tint: Qt.alpha(SystemColors.orange, 0.8)
}
