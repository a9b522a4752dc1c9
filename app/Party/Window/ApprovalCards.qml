import QtQuick
import QtQuick.Controls
import Kivo

// The requests for permission of the coding-agent programs in the conversation shown, under the
// stream: who asks, the program's own words (the command, the files, the host, the reason), the
// change it wants to make (its first lines, removed and added together; the whole of it a click
// away, scrolling inside the card), the answers it offers in its own terms (with the rule one of
// them adds, and the ones that cannot be given here named), and the time left before the request
// is refused unanswered. An answered card folds at once to one line saying what went back and who
// decided, a click away from its details. What a program did without a card (a command, an edit,
// a subagent's work) is one line among them ("work").
// The cards take at most `maxHeight` and scroll inside it: with some out of view, a strip says how
// many wait above or below.
// A click answers only the card the user saw there. While the user is at the cards (the pointer on
// the area or just off it, or a waiting card in view, which the user may be reading), the area
// holds: it keeps its size and its top strip as they were, every card in view keeps its place in
// the window (what changes above or below is made up for in the scroll, or in room left blank at
// an end), a card or line that comes goes below the ones in view (the strip below counts it), a
// card answered or taken away keeps its room, and nothing scrolls to what came. Once the user
// leaves, the area lays out afresh and shows the newest. A card that came to stand where it is in
// the last moment, whatever moved it, takes no click for `settleMs`, nor, when it was not the
// user who moved it, until the pointer has moved since.
Item {
    id: cards
    property var cards: []
    property real maxHeight: Infinity
    signal answer(string approvalId, string decision)

    readonly property var kivo: Appearance.kivo
    property double now: Date.now()

    // ---- The pointer ----
    // How long a card that came to stand where it is takes no click, and how long the pointer
    // counts as at the cards after it left them.
    readonly property int settleMs: 600
    readonly property int lingerMs: 600
    HoverHandler { id: hover }
    readonly property point pointerAt: hover.point.scenePosition
    // The pointer's own moves over the area (a card moving under a still pointer is none): a card
    // that came under a still pointer takes no click until the count is past the one it came at.
    property int pointerMoves: 0
    property point lastPointerAt: Qt.point(-1, -1)
    onPointerAtChanged: {
        if (!hover.hovered || (pointerAt.x === lastPointerAt.x && pointerAt.y === lastPointerAt.y)) return
        lastPointerAt = pointerAt
        ++pointerMoves
        if (holding) latchAnchor()
    }
    property bool pointerNear: false
    Connections {
        target: hover
        function onHoveredChanged() {
            if (hover.hovered) {
                ++cards.pointerMoves
                cards.pointerNear = true
                cards.updateHold()
            } else {
                linger.restart()
            }
        }
    }
    Timer {
        id: linger
        interval: cards.lingerMs
        onTriggered: {
            cards.pointerNear = hover.hovered
            cards.updateHold()
        }
    }

    // ---- Holding still ----
    property bool holding: false
    property real heldHeight: 0
    property bool heldTopStrip: false
    // Room left blank above or below the cards while holding, where what went made room.
    property real topGap: 0
    property real bottomGap: 0
    // The card whose place in the window is kept, and where it stands in the scrolling area.
    property string anchorId: ""
    property real anchorOffset: 0
    // The user changed what a card shows (opened or hid it, its change; went to the cards out of
    // view): laid out afresh, and held from there.
    property bool relayingOut: false
    // Until then, what moves was moved by the user's own change.
    property double userMovedUntil: 0
    function userChangedLayout() {
        relayingOut = true
        userMovedUntil = Date.now() + 400
        relayout.restart()
    }
    Timer {
        id: relayout
        interval: 60
        onTriggered: {
            cards.relayingOut = false
            if (cards.holding) {
                cards.heldHeight = cards.freeHeight
                cards.latchAnchor()
            }
        }
    }
    // Whether a waiting card shows in the area, more than a sliver of it.
    function waitingInView() {
        const top = flick.contentY, bottom = flick.contentY + flick.height, sliver = 24
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (!item || !item.waiting) continue
            if (item.y + item.height >= top + sliver && item.y <= bottom - sliver) return true
        }
        return false
    }
    function updateHold() {
        const want = pointerNear || waitingInView()
        if (want && !holding) {
            heldHeight = height
            heldTopStrip = noteStripTop > 0
            holding = true
            latchAnchor()
        } else if (!want && holding) {
            release()
        }
    }
    function release() {
        holding = false
        topGap = 0
        bottomGap = 0
        anchorId = ""
        syncShown()
        Qt.callLater(cards.showNewest)
    }
    // The card under the pointer, else the first waiting card in view, else the first in view.
    function latchAnchor() {
        const top = flick.contentY, bottom = flick.contentY + flick.height
        const local = flick.contentItem.mapFromItem(null, pointerAt.x, pointerAt.y)
        let under = null, waiting = null, first = null
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (!item || item.y + item.height <= top || item.y >= bottom) continue
            if (!first) first = item
            if (!waiting && item.waiting) waiting = item
            if (hover.hovered && local.y >= item.y && local.y < item.y + item.height) under = item
        }
        const anchor = under || waiting || first
        anchorId = anchor ? anchor.approvalId : ""
        anchorOffset = anchor ? anchor.y - flick.contentY : 0
    }
    // Puts the anchor back where it stood, with blank room at an end where the rest cannot.
    function keepAnchor() {
        if (!holding || relayingOut || anchorId === "") return
        let anchor = null
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (item && item.approvalId === anchorId) { anchor = item; break }
        }
        if (!anchor) return
        let target = anchor.y - anchorOffset
        if (target < 0) {
            topGap += -target
            return  // laid out again with the room, and put back then
        }
        const end = flick.contentHeight - flick.height
        if (target > end) {
            bottomGap += target - end
            return
        }
        if (Math.abs(flick.contentY - target) > 0.01) {
            keepingAnchor = true
            flick.contentY = target
            keepingAnchor = false
        }
    }
    // Set while the scroll is put back for the anchor; any other scroll (the wheel, a drag, a
    // click on a strip) is where the user went, and the place held from then on.
    property bool keepingAnchor: false

    // False: the clock stands at `now` (a still picture of the cards).
    property bool clockRuns: true
    readonly property bool anyWaiting: {
        for (let i = 0; i < cards.cards.length; ++i)
            if (cards.cards[i].decision === "" && cards.cards[i].deadlineMs > 0) return true
        return false
    }
    // The cards by request id, and the list the cards are drawn from, kept in their order by
    // request id: a card that stays keeps its place (and what it shows) when others come or go. A
    // card taken away while the area holds keeps its row, as it last was, until the area lets go.
    readonly property var byId: {
        const out = {}
        for (let i = 0; i < cards.cards.length; ++i) out[cards.cards[i].approvalId] = cards.cards[i]
        return out
    }
    property var lastSeen: ({})
    ListModel { id: shown }
    function syncShown() {
        const seen = Object.assign({}, lastSeen)
        for (let i = 0; i < cards.cards.length; ++i) seen[cards.cards[i].approvalId] = cards.cards[i]
        lastSeen = seen
        const ids = []
        const present = {}
        for (let i = 0; i < cards.cards.length; ++i) present[cards.cards[i].approvalId] = true
        // The rows kept: the present ones, and while holding the ones gone, where they were.
        let next = 0
        for (let i = 0; i < shown.count; ++i) {
            const id = shown.get(i).approvalId
            if (present[id] || holding) ids.push(id)
        }
        // Present ones not shown yet go in their order: after the one before them in the list,
        // else at the end.
        for (let i = 0; i < cards.cards.length; ++i) {
            const id = cards.cards[i].approvalId
            if (ids.indexOf(id) >= 0) continue
            let at = ids.length
            for (let j = i - 1; j >= 0; --j) {
                const before = ids.indexOf(cards.cards[j].approvalId)
                if (before >= 0) { at = before + 1; break }
            }
            ids.splice(at, 0, id)
        }
        for (let i = 0; i < ids.length; ++i) {
            if (i < shown.count && shown.get(i).approvalId === ids[i]) continue
            let later = -1
            for (let j = i + 1; j < shown.count; ++j)
                if (shown.get(j).approvalId === ids[i]) { later = j; break }
            if (later >= 0) shown.remove(i, later - i)
            else shown.insert(i, { approvalId: ids[i] })
        }
        if (shown.count > ids.length) shown.remove(ids.length, shown.count - ids.length)
        if (!holding) {
            const kept = {}
            for (let i = 0; i < ids.length; ++i) kept[ids[i]] = seen[ids[i]]
            lastSeen = kept
        }
    }
    // What the user opened, by request id.
    property var openDiffs: ({})
    property var reopened: ({})
    function setOpen(map, id, open) {
        const next = Object.assign({}, map)
        if (open) next[id] = true
        else delete next[id]
        return next
    }

    // The diff lines a card shows before "Show all", and the height an opened diff scrolls in.
    readonly property int diffLinesShown: 12
    readonly property real openDiffHeight: 260

    readonly property alias flickable: flick
    // With nothing waiting, the answered cards (each folded to its line) take no more than a few
    // lines: the feed above gets its room back, with the stop's line or the reply in view. A card
    // the user opened again gets the room a waiting one has, so its details show, not their last
    // lines in a strip.
    readonly property real answeredMaxHeight: 100
    readonly property bool anyReopened: {
        for (let i = 0; i < cards.cards.length; ++i)
            if (cards.reopened[cards.cards[i].approvalId]) return true
        return false
    }
    readonly property real shownMaxHeight: anyWaiting || anyReopened ? maxHeight : Math.min(maxHeight, answeredMaxHeight)
    // Cards that do not all fit scroll between two strips that hold the counts of the waiting
    // ones out of view: a count never lies over a card's buttons. While a card waits the strip
    // below keeps its room, so that a card that comes below changes nothing of the ones in view;
    // with none waiting there is nothing to count, and the lines have all the room.
    readonly property bool overflows: column.implicitHeight > shownMaxHeight
    readonly property real stripHeight: 24
    readonly property real noteStrip: anyWaiting ? stripHeight : 0
    // While holding, the strip above stays as it was (it would move the cards).
    readonly property real noteStripTop: (holding ? heldTopStrip : overflows && anyWaiting) ? stripHeight : 0
    readonly property real freeHeight: cards.cards.length === 0 ? 0 : Math.min(column.implicitHeight + noteStrip, shownMaxHeight)
    implicitHeight: holding && !relayingOut ? Math.min(heldHeight, maxHeight) : freeHeight
    height: implicitHeight
    // How many waiting cards lie above and below what the area shows: out of view, or showing no
    // more than a sliver. Answered cards are not counted: nothing is asked of the user there.
    readonly property var outOfView: {
        column.implicitHeight  // the cards' places change with it
        const top = flick.contentY, bottom = flick.contentY + flick.height, sliver = 24
        let above = 0, below = 0
        for (let i = 0; i < repeater.count; ++i) {
            const item = repeater.itemAt(i)
            if (!item || !item.waiting) continue
            if (item.y + item.height < top + sliver) ++above
            else if (item.y > bottom - sliver) ++below
        }
        return { above: above, below: below }
    }

    readonly property var emptyCard: ({ approvalId: "", kind: "request", workLine: "", agentName: "", subagent: "", toolName: "", description: "",
                                         command: "", path: "", otherPaths: [], host: "", reason: "", diff: "", choices: [], choiceLabels: [],
                                         rule: "", ruleCovers: "", alwaysCovers: "", unexpressed: [], deadlineMs: 0, waitMs: 0, decision: "",
                                         decidedBy: "", resolvedLabel: "", failure: "", outsideSandbox: false, denyGroup: "",
                                         denyEndsLabel: "" })
    // Another request of the card's deny group waits: the program ends its turn on a Deny of this one.
    function denyEndsTurn(card) {
        if (!card.denyGroup || !card.denyEndsLabel) return false
        for (let i = 0; i < cards.cards.length; ++i) {
            const other = cards.cards[i]
            if (other.approvalId !== card.approvalId && other.denyGroup === card.denyGroup && other.decision === "" && other.deadlineMs > 0)
                return true
        }
        return false
    }
    function choiceLabel(card, index) {
        const choice = card.choices[index]
        if (choice === "deny" && cards.denyEndsTurn(card)) return card.denyEndsLabel
        const labels = card.choiceLabels || []
        if (index < labels.length && labels[index] !== "") return labels[index]
        return choice === "allow_once" ? qsTr("Allow once") : choice === "allow_always" ? qsTr("Allow always")
             : choice === "deny_and_stop" ? qsTr("Refuse and stop") : choice === "allow_rule" ? qsTr("Allow commands like this from now on")
             : qsTr("Deny")
    }
    // What the rule of "allow_rule" covers.
    function ruleText(card) {
        return card.ruleCovers ? card.ruleCovers : qsTr("commands starting with %1").arg(card.rule || "")
    }
    function isRemoved(line) { return line.startsWith("-") && !line.startsWith("---") }
    function isAdded(line) { return line.startsWith("+") && !line.startsWith("+++") }
    // The change's lines; shortened, at most `diffLinesShown` of them, where a block that replaces
    // lines keeps some of both halves: the removed lines and the ones put in their place.
    function diffLines(card, all) {
        if (!card.diff) return []
        const lines = card.diff.replace(/\n$/, "").split("\n")
        const budget = cards.diffLinesShown
        if (all || lines.length <= budget) return lines
        const out = []
        let i = 0
        while (i < lines.length && out.length < budget) {
            if (!cards.isRemoved(lines[i])) {
                out.push(lines[i++])
                continue
            }
            let j = i
            while (j < lines.length && cards.isRemoved(lines[j])) ++j
            let k = j
            while (k < lines.length && cards.isAdded(lines[k])) ++k
            const left = budget - out.length
            let removed = j - i, added = k - j
            if (removed + added > left) {
                // Each half gets its share; one shorter than its share leaves the rest to the other.
                const half = Math.ceil(left / 2)
                if (added === 0) removed = left
                else if (removed <= half) added = left - removed
                else if (added <= left - half) removed = left - added
                else { removed = half; added = left - half }
            }
            for (let r = 0; r < removed; ++r) out.push(lines[i + r])
            for (let a = 0; a < added; ++a) out.push(lines[j + a])
            i = k
        }
        return out
    }
    function lineColor(line) {
        if (line.startsWith("+++") || line.startsWith("---")) return cards.kivo.textSecondary
        if (line.startsWith("+")) return cards.kivo.success
        if (line.startsWith("-")) return cards.kivo.error
        return cards.kivo.textPrimary
    }
    function resolvedText(card) {
        // A change the program made under its own settings was never asked: no "once" or "always" to it.
        if (card.decidedBy === "program")
            return card.decision.startsWith("deny") ? qsTr("Refused by the program itself, without asking")
                                                    : qsTr("Allowed by the program itself, without asking")
        const what = card.decision === "allow_once" ? qsTr("Allowed once") : card.decision === "allow_always" ? qsTr("Allowed always")
                   : card.decision === "allow_rule" ? qsTr("Allowed, with the rule: %1").arg(card.rule)
                   : card.decision === "deny_and_stop" ? qsTr("Refused, and the turn stopped") : qsTr("Refused")
        if (card.decidedBy === "stopped") return qsTr("Not answered: the turn ended first")
        // The program answered it itself while the card waited: its words say what it did.
        if (card.decidedBy === "program_settled") return card.resolvedLabel || qsTr("The program answered it itself while it waited")
        if (card.decidedBy === "policy") return what + qsTr(" by the standing policy")
        if (card.decidedBy === "grant") return what + qsTr(", as you allowed it always before")
        if (card.decidedBy === "timeout") return what + qsTr(": nobody answered in time")
        return what
    }
    // The newest card in view: a card that comes, or a card that folds, ends at the bottom; while
    // the area holds, once it lets go.
    property int shownCount: 0
    function showNewest() {
        if (holding) return
        flick.followEnd = true
        flick.topOf = null
        flick.keepPlace()
        // A waiting card taller than the area shows from its top, where its choices are, not its
        // last lines.
        const newest = repeater.count > 0 ? repeater.itemAt(repeater.count - 1) : null
        if (newest && newest.waiting && newest.height > flick.height) {
            flick.followEnd = false
            flick.topOf = newest
            flick.keepPlace()
        }
        holdLater.restart()
    }
    // The time left: counted from when the request was asked, never more than its whole wait.
    function secondsLeft(card) {
        const left = Math.max(0, Math.ceil((card.deadlineMs - cards.now) / 1000))
        return card.waitMs > 0 ? Math.min(left, Math.ceil(card.waitMs / 1000)) : left
    }
    // A folded card's line: who asked first, then what became of it, so that a cut line still
    // tells whose it is and its outcome.
    function foldedText(card) {
        if (card.kind === "work") return card.workLine
        const who = card.agentName + (card.subagent ? " · " + card.subagent : "")
        // The program's words name the subagent too: once is enough.
        let what = card.description || ""
        if (card.subagent && what.startsWith(card.subagent + ": ")) what = what.slice(card.subagent.length + 2)
        const ran = card.outsideSandbox && card.decision.startsWith("allow") && card.decidedBy !== "stopped"
        return who + " — " + cards.resolvedText(card) + " · " + card.toolName + (what ? ": " + what : "") + (ran ? qsTr(", with your rights") : "")
    }
    Component.onCompleted: syncShown()
    // Nothing waits any more: the newest lines show, wherever the reader had scrolled to.
    onAnyWaitingChanged: if (!anyWaiting) Qt.callLater(cards.showNewest)
    onCardsChanged: {
        syncShown()
        const grew = cards.cards.length > shownCount
        shownCount = cards.cards.length
        if (grew && !holding) Qt.callLater(cards.showNewest)
        holdLater.restart()
    }
    // Whether a waiting card is in view is judged once what came is laid out: the area holds the
    // size it then has.
    Timer {
        id: holdLater
        interval: 100
        onTriggered: cards.updateHold()
    }

    Timer {
        interval: 500
        repeat: true
        running: cards.clockRuns && cards.anyWaiting
        triggeredOnStart: true
        onTriggered: cards.now = Date.now()
    }

    Flickable {
        id: flick
        objectName: "approvalArea"
        anchors.fill: parent
        anchors.topMargin: cards.noteStripTop
        anchors.bottomMargin: cards.noteStrip
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        interactive: contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        // A reader at the end stays there as cards come, open or fold; one who scrolled up keeps
        // the place, within the content.
        property bool followEnd: true
        onMovementEnded: {
            followEnd = atYEnd
            // Where the user scrolled to is the place held.
            if (cards.holding) cards.latchAnchor()
            cards.updateHold()
        }
        onContentHeightChanged: keepPlace()
        onHeightChanged: keepPlace()
        onContentYChanged: if (cards.holding && !cards.keepingAnchor) cards.latchAnchor()
        // The card shown from its top while it is the newest (see showNewest); the reader's own
        // scroll lets it go.
        property Item topOf: null
        onMovementStarted: topOf = null
        function keepPlace() {
            // While the area holds, the cards in view stay where they are.
            if (cards.holding && !cards.relayingOut) {
                cards.keepAnchor()
                return
            }
            const end = Math.max(0, contentHeight - height)
            if (topOf) contentY = Math.min(topOf.y, end)
            else if (followEnd || contentY > end) contentY = end
        }

        Column {
            id: column
            width: flick.width
            spacing: 6
            topPadding: (cards.cards.length > 0 ? 6 : 0) + cards.topGap
            bottomPadding: (cards.cards.length > 0 ? 6 : 0) + cards.bottomGap

            Repeater {
                id: repeater
                model: shown
                delegate: Rectangle {
                    id: card
                    required property string approvalId
                    required property int index
                    // Taken away while the area holds: as it last was, with nothing to answer.
                    readonly property bool gone: !cards.byId[approvalId]
                    readonly property var modelData: cards.byId[approvalId] || cards.lastSeen[approvalId] || cards.emptyCard
                    objectName: "approvalCard" + index
                    readonly property bool work: modelData.kind === "work"
                    readonly property bool waiting: !gone && modelData.decision === "" && modelData.deadlineMs > 0
                    readonly property bool answered: modelData.decision !== ""
                    // An answered card shows its one line, unless the user opened it again; a line of
                    // work is only its line. Answered while the area holds, it keeps its room and
                    // shows its answer in place of its choices until the area lets go.
                    readonly property bool folded: work || (answered && !cards.reopened[modelData.approvalId] && !answeredWhileHeld)
                    property bool answeredWhileHeld: false
                    onAnsweredChanged: if (answered && cards.holding) {
                        answeredWhileHeld = true
                        keptHeight = height
                    }
                    onGoneChanged: if (gone && cards.holding) keptHeight = height
                    readonly property int secondsLeft: cards.secondsLeft(modelData)
                    readonly property real naturalHeight: (folded ? foldedRow.implicitHeight : body.implicitHeight) + 16
                    // Where it stands in the window and how tall it is: each change is the card
                    // coming to stand where it is, at that time and at the pointer's moves of then.
                    // Where it is is judged once the layout has settled, so that a change made up for in
                    // the scroll at once is no move.
                    readonly property real placeInWindow: cards.y + flick.y + y - flick.contentY
                    property double cameAt: 0
                    property int cameAtMoves: 0
                    property real placeSeen: 0
                    property real heightSeen: 0
                    function checkPlace() {
                        if (Math.abs(placeInWindow - placeSeen) < 0.5 && Math.abs(height - heightSeen) < 0.5) return
                        placeSeen = placeInWindow
                        heightSeen = height
                        cameAt = Date.now()
                        // Moved by the user's own scroll or change: seen as it moved.
                        const byUser = cards.relayingOut || Date.now() < cards.userMovedUntil || flick.moving || flick.dragging
                        cameAtMoves = byUser ? -1 : cards.pointerMoves
                    }
                    onPlaceInWindowChanged: placeCheck.restart()
                    onHeightChanged: placeCheck.restart()
                    Timer {
                        id: placeCheck
                        interval: 0
                        onTriggered: card.checkPlace()
                    }
                    onYChanged: if (cards.holding) cards.keepAnchor()
                    // Whether it takes a click now: it has stood where it is for a moment, and the
                    // pointer has moved since it came there.
                    function settled() { return !gone && Date.now() - cameAt >= cards.settleMs && cards.pointerMoves > cameAtMoves }
                    // Its height when it was answered or taken away while the area holds, kept while it
                    // holds: what shows in place of its choices takes no less room.
                    property real keptHeight: 0
                    Connections {
                        target: cards
                        function onHoldingChanged() {
                            if (cards.holding) return
                            card.keptHeight = 0
                            card.answeredWhileHeld = false
                        }
                    }
                    Component.onCompleted: {
                        // It comes where it first stands.
                        cameAt = Date.now()
                        cameAtMoves = cards.pointerMoves
                        placeSeen = placeInWindow
                        heightSeen = height
                    }
                    opacity: gone ? 0.45 : 1
                    x: 12
                    width: cards.width - 24
                    height: Math.max(naturalHeight, keptHeight)
                    radius: 8
                    color: Qt.alpha(cards.kivo.surface, 0.9)
                    border.width: 1
                    border.color: waiting ? cards.kivo.accent : cards.kivo.borderSubtle

                    Item {
                        id: foldedRow
                        objectName: "approvalFolded" + card.index
                        visible: card.folded
                        x: 12
                        y: 8
                        width: parent.width - 24
                        implicitHeight: outcome.implicitHeight
                        Text {
                            id: outcome
                            objectName: "approvalOutcome" + card.index
                            width: parent.width - (reopen.visible ? reopen.implicitWidth + 12 : 0)
                            text: cards.foldedText(card.modelData)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: 12
                            color: card.modelData.decision === "deny" || card.modelData.decision === "failed" ? cards.kivo.error : cards.kivo.textSecondary
                        }
                        Text {
                            id: reopen
                            objectName: "approvalReopen" + card.index
                            visible: !card.work
                            anchors.right: parent.right
                            text: qsTr("Details")
                            font.pixelSize: 12
                            font.underline: true
                            color: cards.kivo.accent
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    cards.userChangedLayout()
                                    cards.reopened = cards.setOpen(cards.reopened, card.modelData.approvalId, true)
                                }
                            }
                        }
                    }

                    Column {
                        id: body
                        visible: !card.folded
                        x: 12
                        y: 8
                        width: parent.width - 24
                        spacing: 4
                        Text {
                            objectName: "approvalHeading" + card.index
                            width: parent.width
                            // What the program did under its own settings was never asked.
                            text: card.modelData.agentName + (card.modelData.decidedBy === "program" ? qsTr(" used ") : qsTr(" asks to use "))
                                  + card.modelData.toolName
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            font.bold: true
                            color: cards.kivo.textPrimary
                        }
                        Text {
                            width: parent.width
                            visible: text !== ""
                            text: card.modelData.description || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 13
                            color: cards.kivo.textPrimary
                        }
                        Text {
                            width: parent.width
                            visible: (card.modelData.command || "") !== ""
                            text: card.modelData.command || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.family: "DejaVu Sans Mono"
                            font.pixelSize: 12
                            color: cards.kivo.textPrimary
                        }
                        Text {
                            objectName: "approvalOutsideSandbox" + card.index
                            width: parent.width
                            visible: !!card.modelData.outsideSandbox
                            text: qsTr("Outside the program's sandbox: allowed, it runs with your rights")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.blocked
                        }
                        Text {
                            width: parent.width
                            visible: card.modelData.path !== ""
                            readonly property var others: card.modelData.otherPaths || []
                            text: (others.length > 0 ? qsTr("Paths: ") : qsTr("Path: ")) + [card.modelData.path].concat(others).join("\n")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.textSecondary
                        }
                        Text {
                            width: parent.width
                            visible: (card.modelData.host || "") !== ""
                            text: qsTr("Host: ") + (card.modelData.host || "")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.textSecondary
                        }
                        // The change, before the choices: its first lines, all of them a click away; opened,
                        // it scrolls inside the card past a few screens' worth.
                        Rectangle {
                            id: diffBox
                            objectName: "approvalDiff" + card.index
                            property bool expanded: !!cards.openDiffs[card.modelData.approvalId]
                            readonly property int lineCount: cards.diffLines(card.modelData, true).length
                            visible: (card.modelData.diff || "") !== ""
                            width: parent.width
                            height: Math.min(diffColumn.implicitHeight, expanded ? cards.openDiffHeight : Infinity) + 8
                            radius: 4
                            color: Qt.alpha(cards.kivo.backgroundDark, 0.6)
                            border.width: 1
                            border.color: cards.kivo.borderSubtle
                            Flickable {
                                id: diffScroll
                                objectName: "approvalDiffScroll" + card.index
                                x: 6
                                y: 4
                                width: parent.width - 12
                                height: parent.height - 8
                                contentWidth: width
                                contentHeight: diffColumn.implicitHeight
                                clip: true
                                interactive: contentHeight > height
                                boundsBehavior: Flickable.StopAtBounds
                                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                                Column {
                                    id: diffColumn
                                    width: diffScroll.width
                                    Repeater {
                                        model: cards.diffLines(card.modelData, diffBox.expanded)
                                        delegate: Text {
                                            required property string modelData
                                            width: diffColumn.width
                                            text: modelData === "" ? " " : modelData
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font.family: "DejaVu Sans Mono"
                                            font.pixelSize: 11
                                            color: cards.lineColor(modelData)
                                        }
                                    }
                                }
                            }
                        }
                        Text {
                            objectName: "approvalDiffToggle" + card.index
                            visible: diffBox.visible && diffBox.lineCount > cards.diffLinesShown
                            text: diffBox.expanded ? qsTr("Show less") : qsTr("Show all %1 lines").arg(diffBox.lineCount)
                            font.pixelSize: 12
                            font.underline: true
                            color: cards.kivo.accent
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: {
                                    cards.userChangedLayout()
                                    cards.openDiffs = cards.setOpen(cards.openDiffs, card.modelData.approvalId, !diffBox.expanded)
                                }
                            }
                        }
                        Text {
                            width: parent.width
                            visible: (card.modelData.reason || "") !== "" && card.modelData.reason !== card.modelData.description
                            text: card.modelData.reason || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.textSecondary
                        }
                        Flow {
                            width: parent.width
                            visible: card.waiting
                            spacing: 8
                            Repeater {
                                model: card.modelData.choices
                                delegate: Rectangle {
                                    required property string modelData
                                    required property int index
                                    objectName: "approvalChoice_" + modelData
                                    width: label.implicitWidth + 20
                                    height: 26
                                    radius: 6
                                    color: choiceHover.hovered ? Qt.alpha(cards.kivo.accent, 0.35) : Qt.alpha(cards.kivo.accent, 0.18)
                                    border.width: 1
                                    border.color: modelData === "deny" || modelData === "deny_and_stop" ? cards.kivo.error : cards.kivo.accent
                                    Text {
                                        id: label
                                        anchors.centerIn: parent
                                        text: cards.choiceLabel(card.modelData, parent.index)
                                        font.pixelSize: 12
                                        color: cards.kivo.textPrimary
                                    }
                                    // Hover is the area's to see as well: the button only shows it.
                                    HoverHandler {
                                        id: choiceHover
                                        cursorShape: Qt.PointingHandCursor
                                    }
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: if (card.settled()) cards.answer(card.modelData.approvalId, parent.modelData)
                                    }
                                }
                            }
                            Text {
                                objectName: "approvalCountdown" + card.index
                                height: 26
                                verticalAlignment: Text.AlignVCenter
                                text: qsTr("Refused in %1 s unless answered").arg(card.secondsLeft)
                                font.pixelSize: 12
                                color: cards.kivo.textSecondary
                            }
                        }
                        Text {
                            width: parent.width
                            visible: card.waiting && (card.modelData.rule || "") !== "" && card.modelData.choices.indexOf("allow_rule") >= 0
                            text: qsTr("The rule it adds: %1").arg(cards.ruleText(card.modelData))
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.textSecondary
                        }
                        Text {
                            objectName: "approvalAlwaysCovers" + card.index
                            width: parent.width
                            visible: card.waiting && (card.modelData.alwaysCovers || "") !== "" && card.modelData.choices.indexOf("allow_always") >= 0
                            text: card.modelData.alwaysCovers || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.textSecondary
                        }
                        Text {
                            width: parent.width
                            visible: card.waiting && (card.modelData.unexpressed || []).length > 0
                            text: qsTr("Also offered, not available here: %1").arg((card.modelData.unexpressed || []).join("; "))
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.textSecondary
                        }
                        Item {
                            width: parent.width
                            visible: card.answered
                            implicitHeight: resolved.implicitHeight
                            Text {
                                id: resolved
                                width: parent.width - fold.implicitWidth - 12
                                text: cards.resolvedText(card.modelData)
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 12
                                color: card.modelData.decision === "deny" ? cards.kivo.error : cards.kivo.textSecondary
                            }
                            Text {
                                id: fold
                                objectName: "approvalFold" + card.index
                                anchors.right: parent.right
                                text: qsTr("Hide")
                                font.pixelSize: 12
                                font.underline: true
                                color: cards.kivo.accent
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        cards.userChangedLayout()
                                        cards.reopened = cards.setOpen(cards.reopened, card.modelData.approvalId, false)
                                    }
                                }
                            }
                        }
                        Text {
                            width: parent.width
                            visible: (card.modelData.failure || "") !== ""
                            text: card.modelData.failure || ""
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 12
                            color: cards.kivo.error
                        }
                    }
                }
            }
        }
    }

    // The edge between the feed and the requests.
    Rectangle {
        visible: cards.height > 0
        width: parent.width
        height: 1
        color: Qt.alpha(cards.kivo.border, 0.3)
    }

    // How many cards the area does not show, on the side they are.
    component OutOfViewNote: Rectangle {
        id: note
        property int count: 0
        property string side
        visible: count > 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: noteText.implicitWidth + 20
        height: noteText.implicitHeight + 6
        radius: height / 2
        color: Qt.alpha(cards.kivo.backgroundDark, 0.92)
        border.width: 1
        border.color: cards.kivo.accent
        Text {
            id: noteText
            anchors.centerIn: parent
            text: (note.count === 1 ? qsTr("1 more request ") : qsTr("%1 more requests ").arg(note.count))
                  + (note.side === "above" ? qsTr("above") : qsTr("below"))
            font.pixelSize: 11
            color: cards.kivo.textPrimary
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                cards.userChangedLayout()
                flick.followEnd = note.side !== "above"
                flick.contentY = note.side === "above" ? 0 : Math.max(0, flick.contentHeight - flick.height)
            }
        }
    }
    OutOfViewNote {
        objectName: "approvalsAbove"
        y: (cards.noteStripTop - height) / 2
        side: "above"
        count: cards.noteStripTop > 0 ? cards.outOfView.above : 0
    }
    OutOfViewNote {
        objectName: "approvalsBelow"
        y: cards.height - cards.noteStrip + (cards.noteStrip - height) / 2
        side: "below"
        count: cards.outOfView.below
    }
}
