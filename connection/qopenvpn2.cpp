#include "connection/qopenvpn2.h"

#include "connection/processstarttime.h"
#include "core/catchall.h"
#include "core/settings.h"
#include "platform/win/winkernel.h"
#include "system/systemhelper.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QThread>

namespace {

// One step of every wait below: a millisecond of sleep, then the thread's
// events (the management socket reports through them).
void waitStep()
{
    sleepProcessEvents(1);
}

qint64 secondsSince(const QDateTime &start)
{
    return start.secsTo(QDateTime::currentDateTime());
}

const QString managementHost = QStringLiteral("127.0.0.1");

// The record of the OpenVPN this client started, for the next client run: the management
// secret and the exit event name (enciphered), the process id and its start time, and the
// client run that owns it (its process id and start time).
const QString secretKey = QStringLiteral("openvpnrun_managementsecret");
const QString eventNameKey = QStringLiteral("openvpnrun_eventname");
const QString pidKey = QStringLiteral("openvpnrun_pid");
const QString startTimeKey = QStringLiteral("openvpnrun_starttime");
const QString ownerPidKey = QStringLiteral("openvpnrun_ownerpid");
const QString ownerStartTimeKey = QStringLiteral("openvpnrun_ownerstarttime");

// The management password files of a start: "management-XXXXXX.pw".
const QString secretFilePattern = QStringLiteral("management-*.pw");

// How long a program being ended through its exit event may take.
constexpr int endWaitSeconds = 30;

// What the started program writes to its standard output and error, kept for
// telling the user why it stopped.
const QString outputFileName = QStringLiteral("openvpn.log");

// How long "--version" and "--show-adapters" may take.
constexpr int queryTimeoutMs = 30000;

// This client run owns the recorded program: it started it, or takes it over.
void recordOwner(Settings *settings)
{
    const qint64 self = QCoreApplication::applicationPid();
    settings->setValue(ownerPidKey, self);
    settings->setValue(ownerStartTimeKey, ProcessStartTime::of(self));
}

// The thread is being stopped (the application quits): no wait may hold it.
bool threadStopping()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// OpenVPN's own line without the time stamp it starts with on standard output.
QString withoutTimeStamp(const QString &line)
{
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} "));
    return QString(line).remove(stamp).trimmed();
}

} // namespace

QOpenVPN2::QOpenVPN2(QObject *parent)
    : QOpenVPN2Custom(parent)
    , exitEventName(QStringLiteral("%1%2").arg(openVpnExitEventPrefix).arg(0))
{
    QObject::connect(&process, &QProcess::readyRead, this, &QOpenVPN2::onVpnProcessReadyRead);
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &QOpenVPN2::onVpnProcessFinished);
    QObject::connect(this, &ConnectStateObject::error, this, [this] { errorReported = true; });
    // Queued: the report comes from inside the management connection's handling, and the
    // connection thread reverts the protection on it first.
    QObject::connect(this, &ConnectStateObject::stateChanged, this,
        [this](Constants::ConnectState, Constants::ConnectState now) {
            if (now == Constants::ConnectState_Disconnected && operationsUnderWay == 0)
                QMetaObject::invokeMethod(this, &QOpenVPN2::onTunnelEnded, Qt::QueuedConnection);
        });
    manager.setPeerCheck([this](qint64 pid) { return isOurOpenVpn(pid); });
}

QOpenVPN2::~QOpenVPN2()
{
    disconnect();
    removeManagementSecretFile();
    closeExitEvent();
}

void QOpenVPN2::rememberProgram(qint64 pid, const QString &secret)
{
    Settings *settings = Settings::instance();
    settings->writeEncrypted(secretKey, secret);
    settings->writeEncrypted(
        eventNameKey, QStringLiteral("%1%2").arg(openVpnExitEventPrefix).arg(0));
    settings->setValue(pidKey, pid);
    settings->setValue(startTimeKey, ProcessStartTime::of(pid));
    recordOwner(settings);
    settings->sync();
}

QString QOpenVPN2::executablePath()
{
    const bool libre = Settings::instance()
                           ->valueOrInit(QStringLiteral("useOpenVPNInsteadOpenSSL"), false)
                           .toBool();
    return SystemHelper::instance()->appDirPath()
        + (libre ? QStringLiteral("/libressl/openvpn-libressl.exe")
                 : QStringLiteral("/openvpn-openssl.exe"));
}

bool QOpenVPN2::connect(const OpenVpnConnectParams &request)
{
    ++operationsUnderWay;
    const auto done = qScopeGuard([this] { endOperation(); });
    try {
        params = request;
        errorReported = false;
        // Refused here, before anything starts, rather than sent with "?" in
        // place of a character and failing as wrong credentials.
        QString problem = OpenVpnManager::credentialProblem(params.username);
        if (problem.isEmpty())
            problem = OpenVpnManager::credentialProblem(params.password);
        if (!problem.isEmpty()) {
            qCritical() << "connect refused: credentials that cannot be sent to OpenVPN";
            setError(problem, Constants::ConnectState_Disconnected);
            return false;
        }
        // Cut short before it began (the worker is stopping, or a disconnect was
        // asked for while this request waited): nothing is started.
        if (stopRequested())
            return false;
        QString failure;
        if (params.withV2RayProxy) {
            v2ray.stopV2RayProcess();
            setState(Constants::ConnectState_Connecting);
            if (!v2ray.start(params.configPath)) {
                failure = QStringLiteral("The V2Ray proxy could not be started: %1")
                              .arg(v2ray.lastError());
                v2ray.stopV2RayProcess();
                failWith(failure);
                return false;
            }
        }
        if (startOpenVpnProcess(&failure)) {
            setCredentials(params.username, params.password);
            QString message;
            if (doAttach(60, true, &message))
                return true;
            if (stopRequested()) {
                // The cut-short attach may have ended the management connection, and with it
                // reported Disconnected, which disconnect() reads as nothing left to end: the
                // program started here is ended all the same, or it would run on unowned.
                if (connectState() == Constants::ConnectState_Disconnected)
                    endProgram();
                else
                    disconnect();
                return false;
            }
            // A program left running here would still bring the tunnel up
            // later, with the protections already reverted and the user told
            // it is down: stop it.
            qCritical() << "attach to the started OpenVPN failed; stopping it";
            endProgram();
            failure = attachFailureText(message);
        } else if (params.withV2RayProxy) {
            v2ray.stopV2RayProcess();
        }
        failWith(failure);
        return false;
    }
    CATCHALL_RETURN("QOpenVPN2::connect", false)
}

void QOpenVPN2::failWith(const QString &text)
{
    // One reason per connect: a failed login has already been told.
    if (!text.isEmpty() && !errorReported)
        setError(text, Constants::ConnectState_Disconnected);
    else
        setState(Constants::ConnectState_Disconnected);
}

QString QOpenVPN2::attachFailureText(const QString &attachMessage) const
{
    QString text = startFailureReason();
    if (text.isEmpty() && !manager.peerRefusal().isEmpty())
        text = QStringLiteral("OpenVPN could not be reached safely: %1. Nothing was sent to it.")
                   .arg(manager.peerRefusal());
    if (text.isEmpty() && !attachMessage.isEmpty())
        text = QStringLiteral("OpenVPN did not connect (%1).").arg(attachMessage);
    return text;
}

QString QOpenVPN2::startFailureReason() const
{
    QFile file(outputFile);
    if (outputFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    if (file.size() > 65536)
        file.seek(file.size() - 65536);
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    QString previous;
    for (const QString &raw : lines) {
        const QString line = withoutTimeStamp(raw);
        if (line.contains(QLatin1String("MANAGEMENT: Socket bind failed")))
            return QStringLiteral("OpenVPN could not open its management port %1:%2: another "
                                  "program is using it. Close that program and connect again.")
                .arg(managementHost)
                .arg(managementPort);
        if (line.startsWith(QLatin1String("Options error:")))
            return QStringLiteral("OpenVPN did not accept its settings: %1")
                .arg(line.mid(14).trimmed());
        if (line.contains(QLatin1String("Exiting due to fatal error")) && !previous.isEmpty())
            return QStringLiteral("OpenVPN stopped: %1").arg(previous);
        if (!line.isEmpty())
            previous = line;
    }
    return QString();
}

bool QOpenVPN2::openExitEvent()
{
    if (exitEvent)
        return true;
    exitEvent = CreateEventW(nullptr, TRUE, FALSE, exitEventName.toStdU16String().c_str());
    return exitEvent != nullptr;
}

void QOpenVPN2::closeExitEvent()
{
    if (exitEvent) {
        CloseHandle(exitEvent);
        exitEvent = nullptr;
    }
}

// The management interface receives the account password and can stop or
// redirect the tunnel, so OpenVPN is asked to protect it with a password of
// its own: a fresh secret per start, handed over in a file only the owner can
// read, removed as soon as OpenVPN has read it.
bool QOpenVPN2::writeManagementSecret()
{
    removeManagementSecretFile();
    // Files of earlier starts: each was read by its OpenVPN long ago, or that OpenVPN is gone.
    removeStaleSecretFiles(params.configPath, QString());
    managementSecret
        = QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16)
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16));
    QTemporaryFile file(params.configPath + QStringLiteral("/management-XXXXXX.pw"));
    file.setAutoRemove(false);
    if (!file.open()) {
        qCritical() << "can't write the management password file" << file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(managementSecret.toLatin1() + '\n');
    file.close();
    managementSecretFile = file.fileName();
    manager.setManagementPassword(managementSecret);
    return true;
}

void QOpenVPN2::removeStaleSecretFiles(const QString &folder, const QString &keep)
{
    if (folder.isEmpty())
        return;
    const QDir dir(folder);
    const QStringList names = dir.entryList({ secretFilePattern }, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (path == keep)
            continue;
        if (QFile::remove(path))
            qDebug().noquote() << "management password file left by an earlier start removed:"
                               << name;
    }
}

bool QOpenVPN2::recordStart()
{
    Settings *settings = Settings::instance();
    settings->writeEncrypted(secretKey, managementSecret);
    settings->writeEncrypted(eventNameKey, exitEventName);
    // No process yet: a record without one is a start that may have begun.
    settings->remove(pidKey);
    settings->remove(startTimeKey);
    recordOwner(settings);
    if (!settings->sync()) {
        qCritical() << "the record of the OpenVPN start cannot be stored:" << settings->status();
        return false;
    }
    return true;
}

void QOpenVPN2::recordProcess()
{
    Settings *settings = Settings::instance();
    settings->setValue(pidKey, processId);
    settings->setValue(startTimeKey, processStartTime);
    if (!settings->sync())
        qCritical() << "the process id of OpenVPN cannot be stored:" << settings->status();
}

void QOpenVPN2::forgetRecord()
{
    Settings *settings = Settings::instance();
    if (!settings->contains(secretKey) && !settings->contains(pidKey))
        return;
    settings->remove(secretKey);
    settings->remove(pidKey);
    settings->remove(startTimeKey);
    settings->remove(ownerPidKey);
    settings->remove(ownerStartTimeKey);
    settings->sync();
}

bool QOpenVPN2::loadRecord()
{
    Settings *settings = Settings::instance();
    const qint64 pid = settings->value(pidKey).toLongLong();
    const quint64 started = settings->value(startTimeKey).toULongLong();
    if (pid <= 0 || started == 0 || ProcessStartTime::of(pid) != started
        || !runsOpenVpnExecutable(pid))
        return false;
    processId = pid;
    processStartTime = started;
    const QString eventName = settings->readEncrypted(eventNameKey);
    if (!eventName.isEmpty())
        exitEventName = eventName;
    manager.setManagementPassword(settings->readEncrypted(secretKey));
    return true;
}

qint64 QOpenVPN2::recordedOwner(const Settings &settings)
{
    const qint64 pid = settings.value(pidKey).toLongLong();
    const quint64 started = settings.value(startTimeKey).toULongLong();
    const qint64 owner = settings.value(ownerPidKey).toLongLong();
    const quint64 ownerStarted = settings.value(ownerStartTimeKey).toULongLong();
    if (pid <= 0 || started == 0 || ProcessStartTime::of(pid) != started || owner <= 0
        || ownerStarted == 0 || ProcessStartTime::of(owner) != ownerStarted)
        return 0;
    return owner;
}

qint64 QOpenVPN2::recordedProcessThatRuns(const Settings &settings)
{
    const qint64 pid = settings.value(pidKey).toLongLong();
    const quint64 started = settings.value(startTimeKey).toULongLong();
    if (pid <= 0 || started == 0)
        return 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return 0;
    // That very process, and not ended: one that has exited keeps its times while it can be
    // opened (on Linux until it is reaped, which nobody may do soon).
    const bool runs = ProcessStartTime::ofHandle(process) == started
        && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs ? pid : 0;
}

bool QOpenVPN2::recordedProgramAskedToEnd() const
{
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, exitEventName.toStdU16String().c_str());
    if (!event)
        return false;
    const bool set = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return set;
}

void QOpenVPN2::endRecordedProgram()
{
    Settings *settings = Settings::instance();
    const bool recorded = loadRecord();
    // A start whose process id never reached the disk (the client ended right after the
    // program started): only a program started with our exit event listens to it.
    const bool pending = !recorded && settings->contains(secretKey) && !settings->contains(pidKey)
        && isOpenVpnProcessRunning();
    if (recorded || pending) {
        const QString eventName = settings->readEncrypted(eventNameKey);
        if (!eventName.isEmpty())
            exitEventName = eventName;
        qCritical().noquote() << "OpenVPN left by an earlier run is not taken over; ended"
                              << (recorded ? QStringLiteral("(process %1)").arg(processId)
                                           : QStringLiteral("(process id not recorded)"));
        if (openExitEvent()) {
            SetEvent(exitEvent);
            const QDateTime start = QDateTime::currentDateTime();
            while ((recorded ? ourProcessRuns() : isOpenVpnProcessRunning()) && !threadStopping()
                && secondsSince(start) < (recorded ? endWaitSeconds : 5))
                sleepProcessEvents(50);
            closeExitEvent();
        } else {
            qCritical() << "can't open the exit event of the OpenVPN left running";
        }
    }
    if (!recorded || !ourProcessRuns())
        forgetRecord();
    removeStaleSecretFiles(SystemHelper::instance()->appDirPath(), managementSecretFile);
    // Nothing of that run is left for its V2Ray to carry.
    v2ray.endRecordedProgram();
}

void QOpenVPN2::removeManagementSecretFile()
{
    if (!managementSecretFile.isEmpty()) {
        QFile::remove(managementSecretFile);
        managementSecretFile.clear();
    }
}

bool QOpenVPN2::startOpenVpnProcess(QString *failure)
{
    setState(Constants::ConnectState_Connecting);
    if (!openExitEvent()) {
        setError(QStringLiteral("Error creating exit event"), Constants::ConnectState_Disconnected);
        return false;
    }
    setCredentials(params.username, params.password);
    if (!writeManagementSecret()) {
        *failure = QStringLiteral("OpenVPN could not be started: the file for its management "
                                  "password cannot be written in %1.")
                       .arg(params.configPath);
        setState(Constants::ConnectState_Disconnected);
        return false;
    }
    // A program the next client run could neither take over nor end is not started.
    if (!recordStart()) {
        *failure = QStringLiteral("OpenVPN could not be started: the settings file cannot be "
                                  "written.");
        removeManagementSecretFile();
        setState(Constants::ConnectState_Disconnected);
        return false;
    }

    arguments.clear();
    arguments << QStringLiteral("--management") << managementHost << QString::number(managementPort)
              << managementSecretFile << QStringLiteral("--management-query-passwords")
              << QStringLiteral("--service") << exitEventName << QStringLiteral("0")
              << QStringLiteral("--config") << params.ovpnFile;
    if (params.bWithReconnect)
        arguments << QStringLiteral("--persist-remote-ip");
    if (params.lowerMTU)
        arguments << QStringLiteral("--mssfix") << QStringLiteral("1245");
    if (params.openVpnWintun)
        arguments << QStringLiteral("--windows-driver") << QStringLiteral("wintun");

    const QString program = executablePath();
    process.setWorkingDirectory(params.configPath);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A detached program's output goes nowhere unless it is given a file:
    // both channels into one, emptied first, readable by the owner only.
    outputFile = params.configPath + QLatin1Char('/') + outputFileName;
    {
        QFile output(outputFile);
        if (output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            output.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    process.setStandardOutputFile(outputFile, QIODevice::Append);
    process.setStandardErrorFile(outputFile, QIODevice::Append);
    process.setProgram(program);
    startedProgram = program;
    process.setArguments(arguments);
    qDebug() << "m_process.start: " << program << arguments;
    processId = 0;
    processStartTime = 0;
    process.startDetached(&processId);
    if (processId > 0) {
        processStartTime = ProcessStartTime::of(processId);
        recordProcess();
    }
    qDebug().noquote() << "open vpn process pid: " + QString::number(processId);

    if (!waitForOurProcess(10)) {
        qCritical() << "OpenVPN Process Error:" << process.errorString();
        // Gone already: what it wrote says why (another program on its port, say).
        *failure = startFailureReason();
        if (failure->isEmpty())
            *failure
                = QStringLiteral("OpenVPN could not be started: %1").arg(process.errorString());
        removeManagementSecretFile();
        disconnect();
        if (!ourProcessRuns())
            forgetRecord();
        return false;
    }
    return true;
}

bool QOpenVPN2::attachWithSavedCredentials(int maxSeconds, bool authAvailable, QString *message)
{
    ++operationsUnderWay;
    const auto done = qScopeGuard([this] { endOperation(); });
    setCredentials(Settings::instance()->readEncrypted(QStringLiteral("username")),
        Settings::instance()->readEncrypted(QStringLiteral("password")));
    const bool ok = doAttach(maxSeconds, authAvailable, message);
    if (!ok && attachCancelled)
        disconnect();
    return ok;
}

bool QOpenVPN2::attachFailure(const QString &text, QString *message)
{
    qCritical() << text;
    dumpState();
    if (message)
        *message = text;
    return false;
}

bool QOpenVPN2::waitForOurProcess(int seconds)
{
    const QDateTime start = QDateTime::currentDateTime();
    while (!ourProcessRuns()) {
        if (secondsSince(start) >= seconds)
            return false;
        waitStep();
    }
    return true;
}

bool QOpenVPN2::stopRequested() const
{
    return attachCancelled || threadStopping();
}

QString QOpenVPN2::ourProgramPath() const
{
    return startedProgram.isEmpty() ? executablePath() : startedProgram;
}

QOpenVPN2::Program QOpenVPN2::programOf(qint64 pid) const
{
    if (pid <= 0)
        return Program::Other;
    HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid));
    if (!handle)
        return Program::Other;
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameExW(handle, nullptr, path, MAX_PATH);
    Program program = Program::Other;
    if (length > 0) {
        if (normalizeProcessPath(QString::fromUtf16(path, int(length)))
            == normalizeProcessPath(ourProgramPath()))
            program = Program::Ours;
    } else if (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) {
        // Its executable is let go of as it ends, while it still closes its TUN device and
        // sockets.
        program = Program::Ending;
    }
    CloseHandle(handle);
    return program;
}

bool QOpenVPN2::runsOpenVpnExecutable(qint64 pid) const
{
    return programOf(pid) == Program::Ours;
}

bool QOpenVPN2::ourProcessRuns()
{
    // The process this object started or took over, by its start: one that is ending runs until
    // it has ended (a disconnect waits for it).
    return processId > 0 && processStartTime != 0
        && ProcessStartTime::of(processId) == processStartTime
        && programOf(processId) != Program::Other;
}

// The management peer must be the program this client started: the one this object
// started, or the one an earlier client run recorded (its id and start time). Any other
// process, be it the OpenVPN program itself, hears nothing: it would receive the management
// secret and the account's credentials.
bool QOpenVPN2::isOurOpenVpn(qint64 pid)
{
    return pid > 0 && pid == processId && ourProcessRuns();
}

bool QOpenVPN2::doAttach(int maxSeconds, bool, QString *message)
{
    ++operationsUnderWay;
    const auto done = qScopeGuard([this] { endOperation(); });
    try {
        // A cancel raised before this attach began (during the start of the
        // program, say) holds for it too: the flag is cleared where a connect
        // or attach request begins (clearAttachCancel), not here.
        if (process.state() == QProcess::NotRunning
            && !SystemHelper::instance()->isProcessRunning(&process, ourProgramPath(), 0)) {
            // Nothing of an earlier run is left for its V2Ray to carry: its OpenVPN may have
            // ended since the start looked (one that was asked to end, say).
            v2ray.endRecordedProgram();
            return false;
        }
        if (ourProcessRuns())
            return attachToProgram(maxSeconds, message);
        // Taken over is only the program an earlier client run recorded as its own.
        if (!loadRecord()) {
            qWarning() << "an OpenVPN runs that this client did not start: not taken over";
            endRecordedProgram();
            return false;
        }
        // Asked to end by the earlier run (killed during its disconnect): it still reports
        // its tunnel up while it tells the server it goes, then ends. Taken over, it would
        // show Connected for a moment and drop.
        if (recordedProgramAskedToEnd()) {
            qWarning() << "OpenVPN process" << processId
                       << "left by an earlier run was asked to end: not taken over";
            endRecordedProgram();
            return false;
        }
        qWarning() << "taking over OpenVPN process" << processId << "left by an earlier run";
        // From now on this run is the one that a later start finds running the tunnel.
        recordOwner(Settings::instance());
        Settings::instance()->sync();
        if (attachToProgram(maxSeconds, message)) {
            removeStaleSecretFiles(SystemHelper::instance()->appDirPath(), QString());
            // The tunnel may go through that run's V2Ray: it goes down with the tunnel.
            v2ray.takeOverRecordedProgram();
            return true;
        }
        // Ours, but it cannot be driven (its management secret was lost, say), or the
        // take-over was cut short (a disconnect, the program closing): left running, it would
        // hold the management port and bring a tunnel up or down that nobody controls.
        qCritical() << "OpenVPN left by an earlier run could not be taken over";
        manager.disconnectFromVpnProcess();
        endRecordedProgram();
        return false;
    }
    CATCHALL_RETURN("QOpenVPN2::doAttach", false)
}

bool QOpenVPN2::attachToProgram(int maxSeconds, QString *message)
{
    try {

        QDateTime start = QDateTime::currentDateTime();
        while (!manager.isManagerStopped() && !stopRequested()) {
            if (secondsSince(start) >= maxSeconds) {
                qCritical() << "VpnManager is busy connect time has expired";
                dumpState();
                return false;
            }
            waitStep();
        }
        if (stopRequested())
            return false;

        qCritical() << "start attaching...";
        // OpenVPN opens its management port a few milliseconds after it
        // starts; refusals are retried while the program runs, within the
        // time the program is given to start.
        manager.retryRefusedConnects(qMin(maxSeconds, 10) * 1000);
        manager.startFullManagement(managementHost, managementPort);

        start = QDateTime::currentDateTime();
        QDateTime lastCheck = start;
        while (manager.getState() == OpenVpnManagerState_Connecting && !stopRequested()) {
            if (secondsSince(start) >= maxSeconds)
                break;
            if (lastCheck.msecsTo(QDateTime::currentDateTime()) >= 100) {
                lastCheck = QDateTime::currentDateTime();
                if (!ourProcessRuns())
                    manager.retryRefusedConnects(0);
            }
            waitStep();
        }
        // Read by OpenVPN before it listens. A refused peer (another program on the port) says
        // nothing of our OpenVPN, which may not have read it yet: its own error about the port
        // is what the user must see, not one about a missing file.
        if (manager.getState() == OpenVpnManagerState_Connected)
            removeManagementSecretFile();
        if (stopRequested()) {
            manager.disconnectFromVpnProcess();
            return false;
        }
        if (manager.getState() == OpenVpnManagerState_Connecting) {
            manager.retryRefusedConnects(0);
            return attachFailure(QStringLiteral("connect time has expired"), message);
        }
        if (manager.isManagerStopped())
            return attachFailure(
                QStringLiteral("can't connect to existen openvpn process"), message);

        start = QDateTime::currentDateTime();
        while (manager.getState() == OpenVpnManagerState_Connected && !stopRequested()) {
            if (manager.getVpnProcessState() == OpenVpnProcessState_Connected)
                break;
            if (manager.getVpnProcessState() == OpenVpnProcessState_Exiting)
                return false;
            if (secondsSince(start) >= 10 * qint64(maxSeconds))
                return attachFailure(QStringLiteral("wait time has expired"), message);
            waitStep();
        }
        if (manager.getVpnProcessState() != OpenVpnProcessState_Connected)
            return false;

        if (exitEventName.isEmpty()) {
            qCritical() << "attch to exist openvpnprocess: exit event name empty";
            dumpState();
        } else {
            qWarning().noquote() << "taked exit event name: " + exitEventName;
            if (!openExitEvent()) {
                qCritical() << "attch to exist openvpnprocess: can't create ExitEvent";
                dumpState();
            }
        }
        return true;
    }
    CATCHALL_RETURN("QOpenVPN2::attachToProgram", false)
}

void QOpenVPN2::stopOpenVpnProcess()
{
    if (!exitEvent) {
        qCritical() << "void QOpenVPN2::disconnect()"
                    << "disconnect without ExitEvent";
        return;
    }
    SetEvent(exitEvent);
    const QDateTime start = QDateTime::currentDateTime();
    bool gaveUp = false;
    // The event is set: should the thread be stopping, OpenVPN ends without
    // anyone waiting for it.
    while (!manager.isManagerStopped() && !threadStopping()) {
        if (secondsSince(start) > 29) {
            qCritical() << "can't disconnect";
            gaveUp = true;
            break;
        }
        waitStep();
    }
    // The management connection may end before the program does, or never
    // have been made at all: wait for a program this object started, too.
    if (!gaveUp && processId != 0) {
        while (ourProcessRuns() && !threadStopping()) {
            if (secondsSince(start) > 29) {
                qCritical() << "can't disconnect";
                break;
            }
            waitStep();
        }
    }
    closeExitEvent();
}

void QOpenVPN2::disconnect()
{
    ++operationsUnderWay;
    const auto done = qScopeGuard([this] { endOperation(); });
    try {
        if (connectState() == Constants::ConnectState_Disconnecting)
            return;
        // Ended already (OpenVPN died, its management connection was lost): what the tunnel
        // left goes all the same, V2Ray first of all.
        if (connectState() == Constants::ConnectState_Disconnected) {
            endWhatTheTunnelLeft();
            return;
        }
        setState(Constants::ConnectState_Disconnecting);
        ConnectStateExitGuard guard(this, Constants::ConnectState_Disconnected);
        endProgram();
    }
    CATCHALL("QOpenVPN2::disconnect")
}

void QOpenVPN2::endWhatTheTunnelLeft()
{
    // The exit event is open from our start of the program or our take-over of it until it
    // is ended; a V2Ray of ours likewise. Nothing else here is ours to end.
    if (!exitEvent && !v2ray.hasProgram())
        return;
    qWarning() << "the tunnel has ended: what it left (OpenVPN process" << processId
               << ", V2Ray process" << v2ray.pid() << ") ends with it";
    endProgram();
}

void QOpenVPN2::endOperation()
{
    if (--operationsUnderWay == 0 && connectState() == Constants::ConnectState_Disconnected)
        QMetaObject::invokeMethod(this, &QOpenVPN2::onTunnelEnded, Qt::QueuedConnection);
}

void QOpenVPN2::onTunnelEnded()
{
    try {
        if (operationsUnderWay != 0 || connectState() != Constants::ConnectState_Disconnected)
            return;
        // A program still running may still carry a tunnel (only its management connection is
        // gone): the user's next disconnect, or the close, ends it together with its V2Ray.
        if (ourProcessRuns())
            return;
        endWhatTheTunnelLeft();
    }
    CATCHALL("QOpenVPN2::onTunnelEnded")
}

void QOpenVPN2::endProgram()
{
    stopOpenVpnProcess();
    manager.disconnectFromVpnProcess();
    v2ray.stopV2RayProcess();
    removeManagementSecretFile();
    // Ended: the next run has nothing to take over. Still running (the thread stops and
    // nobody waits), the record lets the next run take it over or end it.
    if (!ourProcessRuns())
        forgetRecord();
}

bool QOpenVPN2::isOpenVpnProcessRunning()
{
    if (process.state() != QProcess::NotRunning)
        return true;
    return SystemHelper::instance()->isProcessRunning(&process, ourProgramPath(), 0);
}

bool QOpenVPN2::isSupportedVersionLine(const QString &line)
{
    if (!line.contains(QLatin1String("OpenVPN"), Qt::CaseInsensitive))
        return false;
    if (line.size() >= 9) {
        const QChar major = line.at(8);
        if (major == QLatin1Char('1'))
            return false;
        if (major == QLatin1Char('2'))
            return !(line.size() > 10 && line.at(10) == QLatin1Char('0'));
    }
    return true;
}

bool QOpenVPN2::initialize()
{
    const QString program = executablePath();
    qDebug() << "initialize " << program;
    if (!QFile::exists(program))
        return false;
    // No OpenVPN of ours has its file still to read: a client run that ended abruptly left it,
    // and its V2Ray, which has no tunnel left to carry.
    if (!isOpenVpnProcessRunning()) {
        removeStaleSecretFiles(SystemHelper::instance()->appDirPath(), managementSecretFile);
        v2ray.endRecordedProgram();
    }
    QByteArray first = query(QStringLiteral("--version"));
    const int lineEnd = first.indexOf('\n');
    if (lineEnd >= 0)
        first.truncate(lineEnd + 1);
    const int nul = first.indexOf('\0');
    if (nul >= 0)
        first.truncate(nul);
    return isSupportedVersionLine(QString::fromLocal8Bit(first));
}

bool QOpenVPN2::showAdapters()
{
    QByteArray raw = query(QStringLiteral("--show-adapters"));
    const int nul = raw.indexOf('\0');
    if (nul >= 0)
        raw.truncate(nul);
    const QString text = QString::fromLocal8Bit(raw);
    return text.size() > 3 && text.at(text.size() - 3) != QLatin1Char(':');
}

QByteArray QOpenVPN2::query(const QString &option)
{
    QProcess program;
    program.start(executablePath(), { option });
    QElapsedTimer waited;
    waited.start();
    // A program that cannot start is NotRunning at once; one that hangs is
    // given up after the time limit, or at once when the thread is stopping.
    while (!program.waitForFinished(50) && program.state() != QProcess::NotRunning) {
        if (waited.elapsed() >= queryTimeoutMs || threadStopping()) {
            qWarning().noquote() << "OpenVPN" << option << "gave no answer in" << waited.elapsed()
                                 << "ms; stopped";
            program.kill();
            program.waitForFinished(1000);
            return QByteArray();
        }
    }
    return program.readAll();
}

void QOpenVPN2::dumpState()
{
    manager.dumpState();
    qDebug() << "isOpenVpnProcessRunning:"
             << (SystemHelper::instance()->isProcessRunning(&process, ourProgramPath(), processId)
                        ? "true"
                        : "false");
    qDebug() << "pid:" << processId;
    qDebug() << "process.state:" << process.state();
}

void QOpenVPN2::onVpnProcessReadyRead()
{
    while (process.canReadLine())
        qDebug().noquote() << process.readLine().trimmed();
}

void QOpenVPN2::onVpnProcessFinished()
{
    if (connectState() == Constants::ConnectState_Connected
        || connectState() == Constants::ConnectState_Connecting)
        closeExitEvent();
    setState(Constants::ConnectState_Disconnected);
}
