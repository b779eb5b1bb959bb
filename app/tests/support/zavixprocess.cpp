#include "zavixprocess.h"

#include "core/fileutils.h"
#include "programfolder.h"

#include <QUuid>

ZavixProcess::ZavixProcess(const ProgramFolder &folder, const QString &program)
    : program(program.isEmpty() ? folder.program() : program)
{
    process.setProcessEnvironment(folder.environment());
    process.setWorkingDirectory(folder.scratch());
    // Into a file: the program echoes its whole log on the console, which must never block
    // it on a full pipe.
    consoleFile = folder.scratch(QStringLiteral("console-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".txt"));
    // One open file for both channels: opened twice, each would write at its own offset and
    // the log lines on the standard error would overwrite what the standard output wrote
    // (the start-up marker among it).
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(consoleFile);
}

ZavixProcess::~ZavixProcess()
{
    if (process.state() != QProcess::NotRunning)
        kill();
}

void ZavixProcess::start(const QStringList &arguments, const QString &workingDirectory)
{
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.waitForStarted(10000);
}

qint64 ZavixProcess::pid() const
{
    return process.processId();
}

bool ZavixProcess::isRunning() const
{
    return process.state() != QProcess::NotRunning;
}

int ZavixProcess::exitCode(int timeoutMs)
{
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

void ZavixProcess::kill()
{
    process.kill();
    process.waitForFinished(10000);
}

QByteArray ZavixProcess::console() const
{
    return qbytearray_from_file(consoleFile, false);
}
