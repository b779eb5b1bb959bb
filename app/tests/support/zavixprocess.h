#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

class ProgramFolder;

// One run of the real zavix program from a scratch program folder (ProgramFolder), with its
// console output (every log line is echoed there) kept in a file of the folder.
class ZavixProcess
{
public:
    // `program` defaults to the folder's own program.
    explicit ZavixProcess(const ProgramFolder &folder, const QString &program = QString());
    ~ZavixProcess();
    ZavixProcess(const ZavixProcess &) = delete;
    ZavixProcess &operator=(const ZavixProcess &) = delete;

    void start(const QStringList &arguments = {}, const QString &workingDirectory = QString());
    qint64 pid() const;
    bool isRunning() const;
    // The exit code once it ended normally; -1 when still running after `timeoutMs`, -2
    // when it crashed or was killed.
    int exitCode(int timeoutMs = 30000);
    // Ends it at once (SIGKILL), as a crash would.
    void kill();
    QByteArray console() const;

private:
    QProcess process;
    QString program;
    QString consoleFile;
};
