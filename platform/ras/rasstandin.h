#pragma once

#include "platform/ras/ras.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Control and observation side of the Remote Access Service stand-in. The RAS entry points of
// ras.h act on one process-wide state: a device list, a phone book with stored credentials and
// dial parameters, the links that RasDialW opened, a script saying how the next dials go, and
// a journal of every call. Tests set the script and read the phone book and the journal here.
//
// Thread: every member may be called from any thread. The dial notifications are delivered on
// a thread of the stand-in's own, never on the dialling thread, as RAS does.
class RasStandIn
{
public:
    struct Device
    {
        QString type;
        QString name;
    };

    // How the dials started after setDialScript go.
    struct DialScript
    {
        // Notification states sent before RASCS_Connected, each stepDelayMs apart.
        QList<RASCONNSTATE> steps = defaultSteps();
        int stepDelayMs = 20;
        // The notification for this state carries failCode and the dial ends there; -1: none.
        int failAtState = -1;
        DWORD failCode = 0;
        // The link goes away this long after it connected; -1: it stays.
        int dropAfterMs = -1;
        // The handle becomes invalid this long after RasHangUpW; -1: never.
        int hangUpDelayMs = 300;
        DWORD hangUpResult = ERROR_SUCCESS;
    };

    // One phone-book entry with what was stored for it. Secrets are kept only as hashes
    // (secretHash) so that tests can compare them without the stand-in holding them in clear.
    struct Entry
    {
        QString name;
        DWORD options = 0;
        DWORD options2 = 0;
        DWORD vpnStrategy = 0;
        DWORD netProtocols = 0;
        DWORD framingProtocol = 0;
        DWORD type = 0;
        DWORD encryptionType = 0;
        DWORD redialCount = 0;
        DWORD redialPause = 0;
        QString phoneNumber;
        QString deviceType;
        QString deviceName;
        DWORD credentialsMask = 0; // union of the masks given to RasSetCredentialsW
        QByteArray preSharedKeyHash;
        bool hasDialParams = false;
        QString userName;
        QByteArray passwordHash; // empty when no password is saved with the entry
    };

    enum class Call {
        EnumDevices,
        SetEntryProperties,
        SetCredentials,
        SetEntryDialParams,
        Dial,
        GetConnectStatus,
        HangUp,
        GetErrorString,
        EnumConnections,
    };

    // Back to the start: default devices and script, empty phone book and journal, no forced
    // results; open links are dropped and their notification threads ended.
    static void reset();

    static QList<Device> defaultDevices();
    static QList<RASCONNSTATE> defaultSteps();
    static void setDevices(const QList<Device> &devices);
    static void setDialScript(const DialScript &script);
    // The entry point answers `result` from now on without doing anything; ERROR_SUCCESS
    // restores its normal behaviour.
    static void setResult(Call call, DWORD result);
    // Every link that is up goes away now, as if the server had dropped it.
    static void dropLinks();

    static std::optional<Entry> entry(const QString &name);
    static QByteArray secretHash(const QString &secret);
    // One line per call: the function name, its main arguments and "-> <result>".
    static QStringList journal();
    static void clearJournal();
    // Links whose handle is still valid.
    static int liveLinks();
    // Waits until no dial is sending notifications any more; false after timeoutMs.
    static bool waitForNotifications(int timeoutMs);
};
