import QtQuick

// A section view put in a section's place by the test: it takes the updater, as a view may.
Item {
    objectName: "fixtureSection"
    property var updater
    implicitHeight: 40
}
