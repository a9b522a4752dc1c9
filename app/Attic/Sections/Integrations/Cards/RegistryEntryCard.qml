import QtQuick
import Kivo

// A public registry entry: the catalog card's layout in its registry form.
CatalogEntryCard {
    kind: "registry"
}
