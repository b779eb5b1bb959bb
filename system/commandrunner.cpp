// The static command runner and process helpers of SystemHelper.
#include "system/systemhelper.h"

#include "core/settings.h"
#include "platform/win/childprocess.h"
#include "platform/win/winsim.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Commands run on several threads at once (ping threads, the worker, the GUI).
std::atomic<int> s_commandCounter { 0 };

// The program's end (limitCommandsForEnd), on the steady clock in milliseconds: when it began
// (0 while it has not; set last, so that a thread that sees it sees the limits too), how long a
// command may run from then on, and when no command may run any more.
std::atomic<qint64> s_endBeganMs { 0 };
std::atomic<qint64> s_endPerCommandMs { 0 };
std::atomic<qint64> s_endDeadlineMs { 0 };

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the program's end stops a command started at `startedMs` now.
bool cutShortByTheEnd(qint64 startedMs)
{
    const qint64 began = s_endBeganMs.load();
    if (began == 0)
        return false;
    const qint64 now = steadyMs();
    return now >= s_endDeadlineMs.load()
        || now - std::max(startedMs, began) >= s_endPerCommandMs.load();
}

QString decodeUpToNul(QByteArray bytes, bool utf8)
{
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    if (bytes.isEmpty())
        return QString();
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

// The output's lines that hold more than blanks, joined by "\n", each as it was (its own
// blanks and carriage return kept). In one pass, copying runs of such lines whole: a program
// may write tens of megabytes before its time-out, and a list of its lines would cost seconds
// after it.
QString nonBlankLines(const QString &output)
{
    QString kept;
    const QChar *text = output.constData();
    const int size = output.size();
    // The run of kept lines not yet copied: from the start of its first line to the end of
    // its last.
    int runStart = -1;
    int runEnd = -1;
    const auto copyRun = [&] {
        if (runStart < 0)
            return;
        if (!kept.isEmpty())
            kept += QLatin1Char('\n');
        kept.append(text + runStart, runEnd - runStart);
    };
    for (int start = 0; start <= size;) {
        int end = start;
        bool blank = true;
        while (end < size && text[end] != QLatin1Char('\n')) {
            blank = blank && text[end].isSpace();
            ++end;
        }
        if (!blank) {
            // Joined to the run when only its "\n" stands between them.
            if (runStart >= 0 && runEnd + 1 == start) {
                runEnd = end;
            } else {
                copyRun();
                runStart = start;
                runEnd = end;
            }
        }
        start = end + 1;
    }
    copyRun();
    return kept;
}

void sleepOneMs()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // resumes when interrupted
}

// Waits until the program has ended, the time-out passed, a stop is requested or the program's
// end cuts the command short (`cutShort` then set); true when it ended.
bool waitForEnd(ChildProcess &process, QEventLoop &loop, int timeoutMs,
    const std::function<bool()> &stopRequested, bool *cutShort)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const qint64 started = steadyMs();
    while (process.isRunning()) {
        loop.processEvents(QEventLoop::AllEvents);
        sleepOneMs();
        if (timeoutMs > 0 && QDateTime::currentMSecsSinceEpoch() - start > timeoutMs)
            break;
        if (stopRequested && stopRequested())
            break;
        if (cutShortByTheEnd(started)) {
            *cutShort = true;
            break;
        }
    }
    return !process.isRunning();
}

bool waitForAnswer(
    QProcess *process, const QString &exePath, qint64 pid, int timeoutSec, bool wantRunning)
{
    const QDateTime start = QDateTime::currentDateTime();
    for (;;) {
        if (SystemHelper::instance()->isProcessRunning(process, exePath, pid) == wantRunning)
            return true;
        sleepOneMs();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (start.secsTo(QDateTime::currentDateTime()) >= timeoutSec)
            return false;
    }
}

} // namespace

int SystemHelper::execCommand(const QString &program, const QStringList &arguments, QString &output,
    int timeoutMs, bool quiet, bool kill, const std::function<bool()> &stopRequested,
    QString *errorOutput)
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const int number = ++s_commandCounter;
    const bool logging = Settings::instance()->fullLog() && !quiet;

    if (logging) {
        QString shown = program;
        const QString appDir = QCoreApplication::applicationDirPath();
        if (shown.startsWith(appDir, Qt::CaseSensitive))
            shown = QStringLiteral("...") + shown.mid(appDir.size());
        qDebug().noquote() << QStringLiteral("======== %1) command: %2 %3 | timeout %4 ms")
                                  .arg(number)
                                  .arg(shown)
                                  .arg(arguments.join(QLatin1Char(' ')))
                                  .arg(timeoutMs);
    }

    // The calling thread's events flow while the command runs (callers expect re-entry).
    QEventLoop loop;
    // Started without a copy of this process's memory (see ChildProcess), with standard input,
    // output and error on pipes of their own. Windows command names go to the stand-ins, never
    // to this host's PATH.
    ChildProcess process;
    int result = 0;
    bool cutShort = false;
    const QString commandLine = (QStringList(program) + arguments).join(QLatin1Char(' '));
    if (cutShortByTheEnd(steadyMs())) {
        // The end has no time left for it: whatever it was to put back stays as it is.
        result = -1;
        qWarning().noquote() << commandLine << "not run: the program's end has no time left";
    } else if (!process.start(WinSim::resolveProgram(program), arguments)) {
        result = CommandNotStarted;
        qWarning().noquote() << program << "failed to start:" << process.errorString();
    } else if (waitForEnd(process, loop, timeoutMs, stopRequested, &cutShort)) {
        result = process.exitCode();
    } else {
        result = -1;
        if (cutShort)
            qWarning().noquote() << commandLine
                                 << "gave no answer in time while the program ends; stopped";
        else if (logging)
            qDebug().noquote() << program + QStringLiteral(" timeout expired");
    }

    output = decodeUpToNul(process.readAllStandardOutput(), true);
    const QString errors = decodeUpToNul(process.readAllStandardError(), false);
    if (errorOutput)
        *errorOutput = errors;

    if (logging) {
        const QString kept = nonBlankLines(output);
        const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - start;
        if (!errors.isEmpty()) {
            qDebug().noquote() << QStringLiteral(
                "  %1) [%2 ms] command result <%3> | errors: <%4> | <%5> ")
                                      .arg(number)
                                      .arg(elapsed)
                                      .arg(result)
                                      .arg(errors)
                                      .arg(kept);
        } else {
            qDebug().noquote() << QStringLiteral("  %1) [%2 ms] command result <%3> | <%4>")
                                      .arg(number)
                                      .arg(elapsed)
                                      .arg(result)
                                      .arg(kept);
        }
    }

    if (cutShort && process.isRunning()) {
        process.kill();
        process.waitForFinished(1000);
    } else if (kill && process.isRunning()) {
        if (!process.waitForFinished(1)) {
            process.kill();
            process.waitForFinished(1);
        }
    }
    // A program still running now is killed and waited for by the process object's end.
    return result;
}

void SystemHelper::limitCommandsForEnd(int perCommandMs, int totalMs)
{
    static std::mutex settingUp;
    const std::lock_guard<std::mutex> lock(settingUp);
    if (s_endBeganMs.load() != 0)
        return;
    const qint64 now = steadyMs();
    s_endPerCommandMs = std::max(perCommandMs, 0);
    s_endDeadlineMs = now + std::max(totalMs, 0);
    s_endBeganMs = now;
}

int SystemHelper::execCommandLine(const QString &program, QString &output, int timeoutMs)
{
    return execCommand(program, QStringList(), output, timeoutMs, false, false);
}

bool SystemHelper::waitForProcessRunning(
    QProcess *process, const QString &exePath, qint64 pid, int timeoutSec)
{
    return waitForAnswer(process, exePath, pid, timeoutSec, true);
}

bool SystemHelper::waitForProcessStopped(
    QProcess *process, const QString &exePath, qint64 pid, int timeoutSec)
{
    return waitForAnswer(process, exePath, pid, timeoutSec, false);
}

void sleepProcessEvents(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void sleepMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString normalizeProcessPath(const QString &path)
{
    QString text = path;
    text.remove(QLatin1Char('/'));
    text.remove(QLatin1Char('\\'));
    return text.trimmed().toLower();
}
