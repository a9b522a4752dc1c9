import QtQuick
import Kivo

// Opens the prompt creation form (the overlay layer answers the notification).
ActionCard {
    symbol: "plus"
    title: "New Prompt"
    onClicked: NotificationCenter.post("openPromptCreation")
}
