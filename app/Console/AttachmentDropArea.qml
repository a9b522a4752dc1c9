import QtQuick

// Takes drops of file URLs, text naming a local file, or image data, for a ConsoleState.
DropArea {
    id: area
    property var target

    function imageFormat(formats) {
        for (let i = 0; i < formats.length; ++i)
            if (formats[i].startsWith("image/")) return formats[i]
        return ""
    }

    onDropped: (drop) => {
        let taken = false
        if (drop.hasUrls) {
            taken = area.target.dropUrls(drop.urls)
        } else {
            const format = imageFormat(drop.formats)
            if (format !== "")
                taken = area.target.dropImageData(drop.getDataAsArrayBuffer(format), format)
            else if (drop.hasText)
                taken = area.target.dropText(drop.text)
        }
        if (taken) drop.acceptProposedAction()
    }
}
