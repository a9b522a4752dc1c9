import QtQuick
import QtQuick.Window
import QtTest
import Kivo

TestCase {
    name: "LinkConfirmation"
    when: windowShown

    Component {
        id: windowWithDialog
        Window {
            width: 400
            height: 300
            visible: true
            property alias dialog: confirmation
            LinkConfirmation { id: confirmation }
        }
    }

    SignalSpy {
        id: answered
        target: LinkOpener
        signalName: "confirmationAnswered"
    }

    function test_an_unlisted_link_is_shown_whole_and_cancelled() {
        const window = createTemporaryObject(windowWithDialog, null)
        answered.clear()
        compare(LinkOpener.open("zoommtg://zoom.us/join?x=a b"), LinkOpener.AwaitingConfirmation)
        tryCompare(window.dialog, "opened", true)
        compare(findChild(window.dialog.contentItem, "linkConfirmationText").text, "zoommtg://zoom.us/join?x=a%20b")
        window.dialog.reject()
        compare(answered.count, 1)
        compare(answered.signalArguments[0][1], LinkOpener.Refused)
        tryCompare(window.dialog, "visible", false)
    }

    function test_a_markdown_link_showing_another_address_shows_the_real_one() {
        const window = createTemporaryObject(windowWithDialog, null)
        answered.clear()
        compare(MarkdownRichText.openLink("[https://bank.example/login](https://evil.example/phish)", "https://evil.example/phish"),
                LinkOpener.AwaitingConfirmation)
        tryCompare(window.dialog, "opened", true)
        compare(findChild(window.dialog.contentItem, "linkConfirmationText").text, "https://evil.example/phish")
        window.dialog.reject()
        compare(answered.count, 1)
        compare(answered.signalArguments[0][1], LinkOpener.Refused)
        tryCompare(window.dialog, "visible", false)
    }

    function test_a_refused_kind_never_asks() {
        const window = createTemporaryObject(windowWithDialog, null)
        compare(LinkOpener.open("zoommtg://zoom.us/join", ["https"], LinkOpener.Refuse), LinkOpener.Refused)
        compare(window.dialog.opened, false)
    }
}
