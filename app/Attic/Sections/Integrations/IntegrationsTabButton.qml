import QtQuick
import Kivo

// One tab of the Integrations section's tab bar: the shared tab look (its title, a dark plate and an
// accent bar while selected), named for the tests and the accessibility tree.
AgentDetailTabButton {
    objectName: "tab_" + tab
    Accessible.role: Accessible.PageTab
    Accessible.name: tab
}
