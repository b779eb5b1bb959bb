#pragma once

#include <QString>
#include <QtGlobal>

// The program's one log. Installed as Qt's message handler, it turns every
// qDebug/qInfo/qWarning/qCritical/qFatal of every thread into one time-stamped,
// labelled line of the log file (CR LF, local 8-bit encoding; a line feed inside
// a message is written as CR LF as well) and one line on the standard error
// stream. All members are static; safe to call from any thread.
class ALog
{
public:
    // Adds one indent step to every line logged while it lives; optionally logs
    // a banner line with its name.
    class Tracer
    {
    public:
        explicit Tracer(const QString &name, bool banner = true, bool quiet = false);
        ~Tracer();
        Tracer(const Tracer &) = delete;
        Tracer &operator=(const Tracer &) = delete;
    };

    static void start();
    static void startLogging();
    static void stopLogging();
    static void setLogFile(const QString &path);
    static QString logFile();
    static void setInfoEnabled(bool enabled);
    // True when the log's own handler is installed (start) and leaves out info lines: a
    // caller may then skip composing info lines that are many (one per catalogue entry).
    static bool dropsInfo();
    static void messageHandler(
        QtMsgType type, const QMessageLogContext &context, const QString &message);
    static void writeToFile(const QString &line);
    static void backupLogFile();
    static void Clear();

private:
    ALog() = delete;
};

// Text that came from outside (a document, a server) made safe to log as part
// of one line: line breaks, other control characters and the Unicode line and
// paragraph separators become visible escapes ("\n", "\r", "\t", "\u000b"), so
// such text can neither split a message nor forge a line of its own.
QString oneLineForLog(const QString &text);

// Returns after about ms milliseconds; the calling thread's events are processed
// meanwhile, so callers must expect to be re-entered.
void waitMs(int ms);
