import QtQuick

// Adaptive columns of at least 190 points with 6 between cells; cells take `cellWidth`.
Grid {
    id: grid

    property real minimumCellWidth: 190
    readonly property int columnCount: Math.max(1, Math.floor((width + spacing) / (minimumCellWidth + spacing)))
    readonly property real cellWidth: (width - (columnCount - 1) * spacing) / columnCount

    columns: columnCount
    spacing: 6
}
