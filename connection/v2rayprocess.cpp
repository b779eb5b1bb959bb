#include "connection/v2rayprocess.h"

#include "system/systemhelper.h"

#include <QDebug>

V2RayProcess::V2RayProcess(QObject *parent)
    : QObject(parent)
{
    connect(&process, &QProcess::readyRead, this, &V2RayProcess::onV4RayProcessReadyRead);
    connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &V2RayProcess::onV4RayProcessFinished);
}

bool V2RayProcess::start(QString workingDirectory)
{
    const QStringList arguments { QStringLiteral("-c"), QStringLiteral("proxy.json") };
    const QString program = SystemHelper::instance()->v2RayExecutablePath();
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(program);
    process.setArguments(arguments);
    qDebug() << "start proxy: " << program << arguments;
    process.start(QIODevice::ReadWrite);
    processId = process.processId();
    qDebug().noquote() << "open vpn process pid: " + QString::number(processId);
    const bool running = SystemHelper::waitForProcessRunning(&process, program, processId, 10);
    if (!running) {
        lastStartError = process.errorString();
        qCritical() << "OpenVPN Process Error:" << lastStartError;
    }
    return running;
}

bool V2RayProcess::stopV2RayProcess()
{
    qDebug() << "bool V2RayProcess::stopV2RayProcess()";
    if (process.state() != QProcess::NotRunning || processId != 0) {
        const qint64 pid = processId;
        process.close();
        SystemHelper::waitForProcessStopped(&process, process.program(), pid, 10);
        processId = 0;
    }
    return true;
}

void V2RayProcess::onV4RayProcessReadyRead()
{
    while (process.canReadLine()) {
        const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
        if (line.isEmpty())
            break;
        qDebug().noquote() << "V4RayProcess:" << line;
    }
}

void V2RayProcess::onV4RayProcessFinished()
{
    qDebug() << "void V2RayProcess::onV4RayProcessFinished()";
    processId = 0;
}
