import QtQuick
import Kivo

// The roster's prompts section: the prompt files of the data root as searchable cards.
LibraryView {
    library: PromptLibrary {}
}
