#pragma once

#include "connection/openvpnconnectparams.h"
#include "connection/qopenvpn2custom.h"
#include "connection/v2rayprocess.h"
#include "platform/win/wintypes.h"

#include <QProcess>
#include <QStringList>
#include <atomic>

// Starts, attaches to and stops the OpenVPN program. The program runs detached
// with a named exit event (so that it can outlive the client and be taken over
// by the next one) and is driven over its management interface on
// 127.0.0.1:7506. Everything runs in the connection worker thread, except that
// another thread may set attachCancelled.
class QOpenVPN2 : public QOpenVPN2Custom
{
    Q_OBJECT
public:
    static constexpr quint16 managementPort = 7506;

    explicit QOpenVPN2(QObject *parent = nullptr);
    ~QOpenVPN2() override;

    bool connect(const OpenVpnConnectParams &request);
    bool attachWithSavedCredentials(int maxSeconds, bool authAvailable, QString *message = nullptr);
    void disconnect();
    bool isOpenVpnProcessRunning();
    bool initialize();
    bool showAdapters();
    static QString executablePath();

    // Read by the version test; public for the tests of the version table.
    static bool isSupportedVersionLine(const QString &firstLine);

    QStringList lastArguments() const { return arguments; }
    qint64 pid() const { return processId; }
    void cancelAttach() { attachCancelled = true; }
    bool isAttachCancelled() const { return attachCancelled; }

public slots:
    bool doAttach(int maxSeconds, bool authAvailable, QString *message);
    bool doAttach(int maxSeconds, bool authAvailable)
    {
        return doAttach(maxSeconds, authAvailable, nullptr);
    }
    void dumpState();
    void onVpnProcessReadyRead();
    void onVpnProcessFinished();

private:
    bool startOpenVpnProcess();
    bool openExitEvent();
    void closeExitEvent();
    // Sets the exit event and waits for OpenVPN (and a process this object
    // started) to end.
    void stopOpenVpnProcess();
    bool writeManagementSecret();
    void removeManagementSecretFile();
    bool attachFailure(const QString &text, QString *message);
    bool processStillThere(qint64 pid);

    OpenVpnConnectParams params;
    QString exitEventName;
    HANDLE exitEvent = nullptr;
    QStringList arguments;
    QProcess process;
    qint64 processId = 0;
    std::atomic<bool> attachCancelled { false };
    V2RayProcess v2ray;

    QString managementSecret;
    QString managementSecretFile;
};
