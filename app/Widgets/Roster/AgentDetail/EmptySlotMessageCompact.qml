import QtQuick

// The small form of the empty-list message.
EmptySlotMessage {
    compact: true
}
