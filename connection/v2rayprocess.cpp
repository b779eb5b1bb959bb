#include "connection/v2rayprocess.h"

#include "connection/processstarttime.h"
#include "core/settings.h"
#include "platform/win/winkernel.h"
#include "system/systemhelper.h"

#include <QDebug>

namespace {

// The record of the V2Ray this client started, for the next client run.
const QString pidKey = QStringLiteral("v2rayrun_pid");
const QString startTimeKey = QStringLiteral("v2rayrun_starttime");

// How long a V2Ray being ended may take.
constexpr int endWaitMs = 10000;

} // namespace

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
    // A V2Ray left by an earlier run holds the proxy's port: this one could not listen there.
    endRecordedProgram();
    process.start(QIODevice::ReadWrite);
    processId = process.processId();
    processStartTime = ProcessStartTime::of(processId);
    // On disk at once: a crash from here on leaves the program to the next run.
    if (processId > 0 && processStartTime != 0)
        rememberProgram(processId);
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
    if (takenOver) {
        if (!endProcess(processId, processStartTime))
            qCritical() << "V2Ray process" << processId << "taken over from an earlier run does"
                        << "not end";
        takenOver = false;
        processId = 0;
    } else if (process.state() != QProcess::NotRunning || processId != 0) {
        const qint64 pid = processId;
        process.close();
        SystemHelper::waitForProcessStopped(&process, process.program(), pid, 10);
        processId = 0;
    }
    processStartTime = 0;
    // The program of the record has ended: nothing is left to take over. A V2Ray of the record
    // that still runs is one this object never had; it is ended before the next start.
    Settings *settings = Settings::instance();
    if (settings->contains(pidKey)
        && !runs(settings->value(pidKey).toLongLong(), settings->value(startTimeKey).toULongLong()))
        forgetRecord();
    return true;
}

bool V2RayProcess::takeOverRecordedProgram()
{
    Settings *settings = Settings::instance();
    if (!settings->contains(pidKey) || process.state() != QProcess::NotRunning || takenOver)
        return false;
    const qint64 pid = settings->value(pidKey).toLongLong();
    const quint64 started = settings->value(startTimeKey).toULongLong();
    if (!runs(pid, started)) {
        forgetRecord();
        return false;
    }
    qWarning() << "taking over V2Ray process" << pid << "left by an earlier run";
    processId = pid;
    processStartTime = started;
    takenOver = true;
    return true;
}

void V2RayProcess::endRecordedProgram()
{
    Settings *settings = Settings::instance();
    if (!settings->contains(pidKey))
        return;
    const qint64 pid = settings->value(pidKey).toLongLong();
    const quint64 started = settings->value(startTimeKey).toULongLong();
    // This object's own program is no earlier run's.
    if (pid > 0 && pid == processId && started == processStartTime)
        return;
    if (runs(pid, started)) {
        qWarning() << "V2Ray left by an earlier run is ended (process" << pid << ")";
        if (!endProcess(pid, started)) {
            qCritical() << "V2Ray process" << pid << "left by an earlier run does not end";
            return;
        }
    }
    forgetRecord();
}

void V2RayProcess::rememberProgram(qint64 pid)
{
    Settings *settings = Settings::instance();
    settings->setValue(pidKey, pid);
    settings->setValue(startTimeKey, ProcessStartTime::of(pid));
    // Judged by this write's own result: status() may already tell of a later one.
    if (!settings->sync())
        qCritical() << "the process id of V2Ray cannot be stored";
}

void V2RayProcess::forgetRecord()
{
    Settings *settings = Settings::instance();
    settings->remove(pidKey);
    settings->remove(startTimeKey);
    settings->sync();
}

bool V2RayProcess::runs(qint64 pid, quint64 startTime)
{
    if (pid <= 0 || startTime == 0)
        return false;
    HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!handle)
        return false;
    const bool same = ProcessStartTime::ofHandle(handle) == startTime
        && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return same;
}

bool V2RayProcess::endProcess(qint64 pid, quint64 startTime)
{
    if (pid <= 0)
        return true;
    HANDLE handle = OpenProcess(
        PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!handle)
        return !runs(pid, startTime);
    // Checked on the handle that ends it: the id cannot pass to another process in between.
    const quint64 created = ProcessStartTime::ofHandle(handle);
    const bool same = created != 0 && created == startTime;
    bool ended = true;
    if (same && TerminateProcess(handle, 1)) {
        for (int waited = 0; WaitForSingleObject(handle, 0) != WAIT_OBJECT_0; waited += 50) {
            if (waited >= endWaitMs) {
                ended = false;
                break;
            }
            sleepProcessEvents(50);
        }
    } else if (same) {
        ended = WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    }
    CloseHandle(handle);
    return ended;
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
