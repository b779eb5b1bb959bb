#pragma once

#include "core/constants.h"
#include "domain/dnsfiltering.h"
#include "domain/location.h"
#include "domain/port.h"
#include "domain/protocol.h"
#include "domain/proxylocation.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>

class QThread;

// Base of every connection object: the current connection state (announced
// only on a real change), the error signal, and the options and selected items
// that the view model copies in before a connect. Owned by, and used in, the
// connection worker thread; the setters are called from the GUI thread only
// while the worker is idle. The state and its error flag are the exception:
// the worker writes them while the GUI thread reads them (the tray, the view
// model's waits), so connectState() and isWithError() are safe in any thread.
// So are the three protection options: the worker takes them anew from the
// view model while a tunnel is up (the user changed one meanwhile), and the
// GUI thread reads what the tunnel holds.
class ConnectStateObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Constants::ConnectState connectState READ connectState NOTIFY stateChanged)
    Q_PROPERTY(QString connectionHost READ connectionHost WRITE setConnectionHost)
    Q_PROPERTY(bool optionDoNotChangeDNS READ optionDoNotChangeDNS WRITE setOptionDoNotChangeDNS
            NOTIFY optionDoNotChangeDNSChanged)
    Q_PROPERTY(bool optionGatewayRemoval READ optionGatewayRemoval WRITE setOptionGatewayRemoval
            NOTIFY optionGatewayRemovalChanged)
    Q_PROPERTY(bool optionDisableDNS READ optionDisableDNS WRITE setOptionDisableDNS NOTIFY
            optionDisableDNSChanged)
    Q_PROPERTY(Protocol::Ptr protocol READ protocol WRITE setProtocol NOTIFY protocolChanged)
    Q_PROPERTY(Protocol *protocolRaw READ protocolRaw NOTIFY protocolRawChanged)
    Q_PROPERTY(Port::Ptr port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(Port *portRaw READ portRaw NOTIFY portRawChanged)
    Q_PROPERTY(Location::Ptr location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(Location *locationRaw READ locationRaw NOTIFY locationRawChanged)
    Q_PROPERTY(ProxyLocation::Ptr proxyLocation READ proxyLocation WRITE setProxyLocation NOTIFY
            proxyLocationChanged)
    Q_PROPERTY(DNSFiltering::Ptr dnsFiltering READ dnsFiltering WRITE setDnsFiltering NOTIFY
            dnsFilteringChanged)

public:
    explicit ConnectStateObject(QObject *parent = nullptr);
    ~ConnectStateObject() override;

    Constants::ConnectState connectState() const { return state.load(); }
    bool isWithError() const { return withError.load(); }
    QString connectionHost() const { return m_connectionHost; }
    bool optionDoNotChangeDNS() const { return m_optionDoNotChangeDNS.load(); }
    bool optionGatewayRemoval() const { return m_optionGatewayRemoval.load(); }
    bool optionDisableDNS() const { return m_optionDisableDNS.load(); }
    Protocol::Ptr protocol() const { return m_protocol; }
    Protocol *protocolRaw() const { return m_protocol.data(); }
    Port::Ptr port() const { return m_port; }
    Port *portRaw() const { return m_port.data(); }
    Location::Ptr location() const { return m_location; }
    Location *locationRaw() const { return m_location.data(); }
    ProxyLocation::Ptr proxyLocation() const { return m_proxyLocation; }
    DNSFiltering::Ptr dnsFiltering() const { return m_dnsFiltering; }

    // Sets the state (listeners see it change first) and then reports the text.
    void setError(const QString &text, Constants::ConnectState state);

    // Waits, keeping `thread`'s events flowing, until this object is in `state`
    // or `seconds` whole seconds have passed. `thread` must be the caller's own.
    bool waitForState(QThread *thread, Constants::ConnectState state, int seconds);

signals:
    // The change of stateChanged with the error flag given with it, emitted once the receivers
    // of stateChanged in this thread are done with it (the worker has put the protection in
    // place). For a receiver in another thread: it gets every change in its order, each with
    // its own flag, also when a receiver of stateChanged changes the state again from inside
    // (then both come once the outer change is done; the flag read later would be a later
    // change's).
    void stateReported(
        Constants::ConnectState oldState, Constants::ConnectState newState, bool withError);
    void stateChanged(Constants::ConnectState oldState, Constants::ConnectState newState);
    void optionDoNotChangeDNSChanged(bool);
    void optionGatewayRemovalChanged(bool);
    void protocolChanged(Protocol::Ptr);
    void protocolRawChanged(Protocol *);
    void portChanged(Port::Ptr);
    void portRawChanged(Port *);
    void locationChanged(Location::Ptr);
    void locationRawChanged(Location *);
    void optionDisableDNSChanged(bool);
    void error(QString str);
    void log(QString str);
    void proxyLocationChanged(ProxyLocation::Ptr);
    void dnsFilteringChanged(DNSFiltering::Ptr);

public slots:
    void setConnectionHost(QString value);
    void setOptionDoNotChangeDNS(bool value);
    void setOptionGatewayRemoval(bool value);
    void setProtocol(Protocol::Ptr value);
    void setPort(Port::Ptr value);
    void setLocation(Location::Ptr value);
    void setOptionDisableDNS(bool value);
    void setProxyLocation(ProxyLocation::Ptr value);
    void setDnsFiltering(DNSFiltering::Ptr value);
    virtual void setState(Constants::ConnectState value, bool withError = false);

private:
    // Written by the owning thread only; the flag is stored before the state, so a
    // reader that sees the new state sees the flag given with it.
    std::atomic<Constants::ConnectState> state { Constants::ConnectState_Disconnected };
    std::atomic<bool> withError { false };
    // Owning thread only: how deep emissions of stateChanged nest, and the reports of the
    // changes that wait until the outermost one is done.
    struct Report
    {
        Constants::ConnectState oldState;
        Constants::ConnectState newState;
        bool withError;
    };
    int m_changeDepth = 0;
    QList<Report> m_pendingReports;
    QString m_connectionHost;
    std::atomic<bool> m_optionDoNotChangeDNS { false };
    Protocol::Ptr m_protocol;
    Port::Ptr m_port;
    Location::Ptr m_location;
    std::atomic<bool> m_optionGatewayRemoval { false };
    std::atomic<bool> m_optionDisableDNS { false };
    ProxyLocation::Ptr m_proxyLocation;
    DNSFiltering::Ptr m_dnsFiltering;
};

// Puts a connection object into a state when the scope ends, on every way out
// (exceptions included): the disconnect routines arm it with Disconnected.
class ConnectStateExitGuard
{
public:
    ConnectStateExitGuard(ConnectStateObject *object, Constants::ConnectState state)
        : object(object)
        , state(state)
    { }
    ~ConnectStateExitGuard() { object->setState(state, false); }
    ConnectStateExitGuard(const ConnectStateExitGuard &) = delete;
    ConnectStateExitGuard &operator=(const ConnectStateExitGuard &) = delete;

private:
    ConnectStateObject *object;
    Constants::ConnectState state;
};
