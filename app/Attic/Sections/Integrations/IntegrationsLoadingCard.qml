import QtQuick
import Kivo

// A card with a spinner: a tab whose list is still loading.
AtticCard {
    objectName: "loadingCard"
    Item {
        width: parent.width
        height: 12 + 40
        HarnessSpinner {
            anchors.centerIn: parent
            size: 14
        }
    }
}
