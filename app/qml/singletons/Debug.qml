pragma Singleton
import QtQuick 2.11

// Developer switches: outlines around layout rectangles and console traces.
// All off in the shipped program.
QtObject {
    property bool drawRects: false
    property bool logOnClicked: false
    property bool debugLog: false

    function log(a) {
        if (debugLog)
            console.log(a)
    }
    function log2(a, b) {
        if (debugLog)
            console.log(a, b)
    }
    function log3(a, b, c) {
        if (debugLog)
            console.log(a, b, c)
    }
    function log4(a, b, c, d) {
        if (debugLog)
            console.log(a, b, c, d)
    }
}
