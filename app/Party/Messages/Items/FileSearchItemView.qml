import QtQuick
import Kivo

// A file search: its name and its arguments as written; no results of its own.
NamedArgumentsCard {
    title: "File Search"
    tint: Qt.alpha(SystemColors.cyan, 0.8)
}
