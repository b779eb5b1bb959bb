/*
 * Holds the connection state and the connect options and selections, and announces changes to
 * them. setState emits stateChanged at once and queues a report that goes out as stateReported
 * only after the outermost stateChanged emission returns, so changes made from inside a receiver
 * are reported in order, each with its own flag. The option and item setters emit only when the
 * value or the pointed-to object really changes. waitForState polls the state while running the
 * caller's thread's events.
 */
#include "connection/connectstateobject.h"

#include "core/catchall.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QDebug>
#include <QScopeGuard>
#include <QThread>

ConnectStateObject::ConnectStateObject(QObject *parent)
    : QObject(parent)
    , m_dnsFiltering(new DNSFiltering())
{
    Constants::registerMetaTypes();
}

ConnectStateObject::~ConnectStateObject() = default;

void ConnectStateObject::setState(Constants::ConnectState value, bool withErrorFlag)
{
    const Constants::ConnectState old = state.load();
    if (value == old)
        return;
    withError = withErrorFlag;
    state = value;
    m_pendingReports.append({ old, value, withErrorFlag });
    // Example: a receiver of stateChanged for A→B calls setState(C); the inner call raises the
    // depth to 2, emits, drops back to 1 and returns early, then the outer call emits
    // stateReported for A→B and then B→C.
    ++m_changeDepth;
    {
        // The guard lowers the depth even if a receiver throws, so a later change at depth 0 still
        // sends its reports.
        const auto leave = qScopeGuard([this] { --m_changeDepth; });
        emit stateChanged(old, value);
    }
    if (m_changeDepth > 0)
        return;
    while (!m_pendingReports.isEmpty()) {
        const Report report = m_pendingReports.takeFirst();
        emit stateReported(report.oldState, report.newState, report.withError);
    }
}

void ConnectStateObject::setError(const QString &text, Constants::ConnectState value)
{
    setState(value, false);
    emit error(text);
}

bool ConnectStateObject::waitForState(QThread *thread, Constants::ConnectState value, int seconds)
{
    try {
        const QDateTime start = QDateTime::currentDateTime();
        if (connectState() == value)
            return true;
        for (;;) {
            // With seconds at 0 or less, the first pass returns the current match without running
            // any events or sleeping.
            if (start.secsTo(QDateTime::currentDateTime()) >= seconds)
                return connectState() == value;
            if (thread && thread->eventDispatcher())
                thread->eventDispatcher()->processEvents(QEventLoop::AllEvents);
            QThread::msleep(10);
            qDebug() << "waitWorkCompleted wait...";
            if (connectState() == value)
                return true;
        }
    }
    CATCHALL_RETURN("ConnectionThread::waitWorkCompleted", false)
}

void ConnectStateObject::setConnectionHost(QString value)
{
    m_connectionHost = value;
}

void ConnectStateObject::setOptionDoNotChangeDNS(bool value)
{
    // exchange stores the new value and returns the old one in a single atomic step, so the signal
    // goes out only on a real change.
    if (m_optionDoNotChangeDNS.exchange(value) == value)
        return;
    emit optionDoNotChangeDNSChanged(value);
}

void ConnectStateObject::setOptionGatewayRemoval(bool value)
{
    if (m_optionGatewayRemoval.exchange(value) == value)
        return;
    emit optionGatewayRemovalChanged(value);
}

void ConnectStateObject::setOptionDisableDNS(bool value)
{
    if (m_optionDisableDNS.exchange(value) == value)
        return;
    emit optionDisableDNSChanged(value);
}

void ConnectStateObject::setProtocol(Protocol::Ptr value)
{
    // Only the pointed-to objects are compared, so a different Ptr to the same object changes
    // nothing and emits nothing.
    if (value.data() == m_protocol.data())
        return;
    m_protocol = value;
    emit protocolChanged(m_protocol);
}

void ConnectStateObject::setPort(Port::Ptr value)
{
    if (value.data() == m_port.data())
        return;
    m_port = value;
    emit portChanged(m_port);
}

void ConnectStateObject::setLocation(Location::Ptr value)
{
    if (value.data() == m_location.data())
        return;
    m_location = value;
    emit locationChanged(m_location);
}

void ConnectStateObject::setProxyLocation(ProxyLocation::Ptr value)
{
    if (value.data() == m_proxyLocation.data())
        return;
    m_proxyLocation = value;
    emit proxyLocationChanged(m_proxyLocation);
}

void ConnectStateObject::setDnsFiltering(DNSFiltering::Ptr value)
{
    if (value.data() == m_dnsFiltering.data())
        return;
    m_dnsFiltering = value;
    emit dnsFilteringChanged(m_dnsFiltering);
}
