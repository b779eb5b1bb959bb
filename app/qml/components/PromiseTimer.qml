import QtQuick 2.11

// Runs script texts one after another on later ticks of the event loop. A
// text is compiled as code, so it must be a constant of the caller: only the
// call of a function without arguments is accepted, which keeps any data
// (captions, codes) out of the compiled text.
Timer {
    id: idRoot

    property var deque: []
    property int executeCount: 0
    property bool executing: false
    property bool debug: true
    property var item: null

    function isConstantCall(code) {
        return typeof code === "string" && /^[A-Za-z_][A-Za-z0-9_]*\(\)$/.test(code)
    }

    function resetAndExecutePromise(code) {
        deque = []
        executePromise(code)
    }

    function executePromiseInterval(code, newInterval) {
        interval = newInterval
        executePromise(code)
    }

    function executePromise(code) {
        if (!isConstantCall(code)) {
            console.log("PromiseTimer refuses a text that is not a plain call:", JSON.stringify(String(code)))
            return
        }
        if (executing || running) {
            if (debug)
                console.log("PromiseTimer is running now... append promise to deque")
            var list = deque
            list.push(code)
            deque = list
            return
        }
        doExecutePromise(code)
    }

    function doExecutePromise(source) {
        executing = true
        item = Qt.createQmlObject("import QtQuick 2.9; Item { function onTriggered() { " + source + " }}",
                                  idRoot, "PromiseTimer")
        start()
    }

    interval: 1
    repeat: false

    onTriggered: {
        ++executeCount
        var current = item
        item = null
        if (current !== null) {
            current.onTriggered()
            current.destroy()
        }
        executing = false
        if (deque.length > 0) {
            var list = deque
            var next = list.shift()
            deque = list
            doExecutePromise(next)
        }
    }
}
