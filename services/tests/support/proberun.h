#pragma once

#include <QProcess>
#include <QStringList>

// One run of the instance probe (services/tests/instanceprobe.cpp), the
// stand-in for the start of the zavix program: started with its own
// temporary folder (where the lock's key files and local sockets live),
// read line by line.
class ProbeRun
{
public:
    // The probe built beside the test programs.
    static QString builtProbe();

    // Its standard error goes to a file in `errorDir`, by default the temporary folder.
    ProbeRun(const QString &tempDir, const QString &program = builtProbe(),
        const QString &errorDir = QString());
    ~ProbeRun();

    void start(const QStringList &arguments, const QString &workingDirectory = QString());
    // The next line of standard output, or an empty text after `timeoutMs`.
    QString nextLine(int timeoutMs = 15000);
    // Every line printed so far, and those still to come until the end.
    QStringList allLines(int timeoutMs = 30000);
    // The exit code once it ended normally; -1 when still running after
    // `timeoutMs`, -2 when it crashed or was killed.
    int exitCode(int timeoutMs = 30000);
    void closeInput();
    void kill();
    qint64 pid() const;
    // What it wrote to standard error (its log lines).
    QByteArray errorOutput();

private:
    QProcess process;
    QString program;
    QString errorFile;
    QStringList consumed;
};
