/*
 * Wraps a QProcess around one run of a probe program. The constructor fixes its TMPDIR and sends
 * its standard error to a uniquely named file; start launches it; its standard output is then read
 * line by line. Every line read by nextLine or allLines is kept in consumed, so allLines returns
 * the whole output in order. The destructor kills a probe that is still running.
 */
#include "proberun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QUuid>

QString ProbeRun::builtProbe()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/instanceprobe");
}

ProbeRun::ProbeRun(const QString &tempDir, const QString &program, const QString &errorDir)
    : program(program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is inherited unchanged.
    env.insert(QStringLiteral("TMPDIR"), tempDir);
    process.setProcessEnvironment(env);
    // Into a file, so that a long log never blocks the probe on a full pipe.
    errorFile = (errorDir.isEmpty() ? tempDir : errorDir) + QStringLiteral("/probe-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".err");
    process.setStandardErrorFile(errorFile);
}

ProbeRun::~ProbeRun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

void ProbeRun::start(const QStringList &arguments, const QString &workingDirectory)
{
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.waitForStarted(10000);
}

QString ProbeRun::nextLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Returns empty only when the deadline passes, or when the process has ended with no whole
    // line left.
    while (!process.canReadLine()) {
        if (deadline.hasExpired())
            return QString();
        // The wait is at least 1 ms, so a deadline that has only just run out never turns into a
        // zero wait. A process that has ended can still have buffered lines, so the loop goes on
        // while a line is readable.
        if (!process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
            && process.state() == QProcess::NotRunning && !process.canReadLine())
            return QString();
    }
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    consumed << line;
    return line;
}

QStringList ProbeRun::allLines(int timeoutMs)
{
    process.waitForFinished(timeoutMs);
    // Collects whatever whole lines are buffered once the wait ends, whether or not the process
    // has finished.
    while (process.canReadLine())
        consumed << QString::fromUtf8(process.readLine()).trimmed();
    return consumed;
}

int ProbeRun::exitCode(int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1;
    // A crash or a kill gives -2, so it is never mistaken for an exit code.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

void ProbeRun::closeInput()
{
    process.closeWriteChannel();
}

void ProbeRun::kill()
{
    process.kill();
    // Waits so that exitCode and errorOutput see the ended process.
    process.waitForFinished(5000);
}

qint64 ProbeRun::pid() const
{
    return process.processId();
}

QByteArray ProbeRun::errorOutput()
{
    QFile file(errorFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
