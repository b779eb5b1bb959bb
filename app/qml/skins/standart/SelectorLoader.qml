import QtQuick 2.11

// An overlay selector made on first use: the skin's five selectors cost
// nothing until the user opens one.
Loader {
    id: idRoot

    // The selector, made now if it is not yet.
    function open() {
        idRoot.active = true
        return idRoot.item
    }

    function close() {
        if (idRoot.item)
            idRoot.item.hideView()
    }

    anchors.fill: parent
    z: 1
    active: false
}
