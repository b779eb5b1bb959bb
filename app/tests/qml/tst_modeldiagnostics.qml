// Diagnostics of the view model: the log's tail for the log window, saving the log under a
// name picked in the dialog, the troubleshooting help text, and the load test's schedule.
import QtQuick 2.15
import QtTest 1.2
import "servicedocuments.js" as Docs

TestCase {
    name: "ModelDiagnostics"

    readonly property int tail: 204800

    function repeat(text, length) {
        var s = text
        while (s.length < length)
            s += s
        return s.substring(0, length)
    }

    function test_logText_data() {
        var line = "0123456789abcdef\n"
        return [
            { tag: "short", log: "first line\nsecond line\n" },
            // A command's output lines keep their carriage returns in the file; shown, none
            // of them starts a line of its own.
            { tag: "command output", log: "[D]   7) [3 ms] command result <0> | <a\r\nb\r>\r\nnext\r\n",
              shown: "[D]   7) [3 ms] command result <0> | <a\r\nb>\r\nnext\r\n" },
            { tag: "exactly the tail", log: repeat(line, tail) },
            { tag: "one byte more", log: "x" + repeat(line, tail), skipped: 1 },
            { tag: "much more", log: repeat(line, 300000), skipped: 300000 - tail },
            // A cut inside a two-byte character drops the half character.
            { tag: "cut inside a character", log: "\u00e9" + repeat(line, tail - 1), skipped: 1,
              shown: repeat(line, tail - 1) }
        ]
    }

    function test_logText(data) {
        verify(harness.writeFile("log.txt", data.log))
        var text = viewmodel.getLogText()
        if (data.skipped === undefined) {
            compare(text, data.shown !== undefined ? data.shown : data.log)
            return
        }
        var head = "Skip " + Math.floor(data.skipped / 1024) + "  Kb\n\n"
        compare(text.substring(0, head.length), head)
        var shown = data.shown !== undefined ? data.shown : data.log.substring(data.skipped)
        compare(text.length - head.length, shown.length)
        verify(text.substring(head.length) === shown)
    }

    function test_logTextInUtf8() {
        harness.removeFile("log.txt")
        var line = "Z\u00fcrich \u2013 \u03a9mega \u2713 \u4e1c\u4eac"
        harness.appendLogLine(line)
        var text = viewmodel.getLogText()
        verify(text.indexOf(line + "\r\n") > 0, text)
    }

    function test_missingLog() {
        harness.removeFile("log.txt")
        compare(viewmodel.getLogText(), "")
    }

    function test_saveLog_data() {
        return [
            { tag: "new file", existing: undefined },
            { tag: "over an existing file", existing: "an older, longer log that is replaced whole\n" }
        ]
    }

    function test_saveLog(data) {
        var log = "line one\r\nline two \u00fc\r\n"
        verify(harness.writeFile("log.txt", log))
        var target = harness.programDir() + "/saved/connection_log.txt"
        harness.removeFile("saved/connection_log.txt")
        if (data.existing !== undefined)
            verify(harness.writeFile("saved/connection_log.txt", data.existing))
        else
            verify(harness.writeFile("saved/placeholder", ""))
        harness.clearLog()
        harness.answerDialogs(target)
        viewmodel.saveLog()
        compare(harness.readFile("saved/connection_log.txt"), log)
        compare(harness.logCount("log file not saved"), 0)
        var dialogs = harness.answeredDialogs()
        compare(dialogs[0], "Save Log")
        // The dialog itself asks before it names an existing file.
        compare(dialogs.length, data.existing !== undefined ? 2 : 1, JSON.stringify(dialogs))
    }

    function test_saveLogCancelled() {
        verify(harness.writeFile("log.txt", "log\n"))
        harness.clearLog()
        harness.answerDialogs("")
        viewmodel.saveLog()
        compare(harness.logCount("log file not saved"), 0)
    }

    function test_troubleshootingText() {
        var text = viewmodel.getWindowsTroubleshootHelpText()
        compare(text, harness.readSourceFile("app/help/troubleshootHelpText.html"))
        verify(text.indexOf("<h2>Troubleshooting</h2>") >= 0)
    }

    function test_loadTest() {
        // The refresh on the sixth tick fetches from the service.
        harness.setRoutes(Docs.goodRoutes())
        harness.rebuild({})
        var skin = viewmodel.skinType
        harness.clearLog()
        for (var tick = 1; tick <= 6; ++tick)
            viewmodel.refreshDebugTimerEvent()
        var lines = harness.log().filter(function (l) {
            return l.indexOf("LOAD TEST: ") === 0 || l === "void Model::refreshTimerEvent()"
        })
        var triple = ["LOAD TEST: initConnectionsMenu", "LOAD TEST: select random page",
                      "LOAD TEST: select random location"]
        compare(lines, [].concat(triple, triple, triple, ["LOAD TEST: change SkinType"], triple,
                                 ["LOAD TEST: refreshTimerEvent", "void Model::refreshTimerEvent()"]))
        verify(viewmodel.skinType !== skin)
    }
}
