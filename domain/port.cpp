/*
 * Implements a port choice whose transport is derived from its id text. The constructor and every
 * id change rerun updateProtocol, which reads the part before the dash. setProtocol can override
 * that value until the next id change. isPortAllowed then filters ports by the transports the
 * caller permits.
 */
#include "domain/port.h"

#include <QList>
#include <QMetaType>
#include <QStringList>

namespace {
const int portPtrType = qRegisterMetaType<Port::Ptr>("Port::Ptr");
const int transportType = qRegisterMetaType<Constants::Protocol>();
} // namespace

Port::Port(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
{
    updateProtocol();
}

QString Port::protocolName() const
{
    // Empty parts are kept, so "-443" gives an empty name, and an id with two or more dashes gives
    // no name at all.
    const QStringList parts = m_id.split(QLatin1Char('-'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    return parts.size() == 1 || parts.size() == 2 ? parts.first() : QString();
}

QString Port::portNumber() const
{
    const QStringList parts = m_id.split(QLatin1Char('-'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    // Example: "TCP-443" gives "443", while "Auto" has one part and gives an empty number.
    return parts.size() == 2 ? parts.at(1) : QString();
}

Constants::Protocol Port::protocolFromId() const
{
    // Example: "Udp-53" maps to UDP; any name other than the three gives UNKNOWN.
    const QString name = protocolName().toLower();
    if (name == QLatin1String("udp"))
        return Constants::Protocol_UDP;
    if (name == QLatin1String("tcp"))
        return Constants::Protocol_TCP;
    if (name == QLatin1String("auto"))
        return Constants::Protocol_AUTO;
    return Constants::Protocol_UNKNOWN;
}

void Port::updateProtocol()
{
    const Constants::Protocol fromId = protocolFromId();
    // Because of this check, an id change within one transport, such as "UDP-53" to "UDP-1194",
    // emits no protocolChanged.
    if (fromId == m_protocol)
        return;
    m_protocol = fromId;
    emit protocolChanged(m_protocol);
}

void Port::updateFrom(const Port *fresh)
{
    setId(fresh->id());
}

// Name and id are one field: both signals announce the change, then the
// transport follows the new id.
void Port::setId(const QString &id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
    emit nameChanged(m_id);
    updateProtocol();
}

void Port::setName(const QString &name)
{
    setId(name);
}

void Port::setProtocol(Constants::Protocol protocol)
{
    if (m_protocol == protocol)
        return;
    m_protocol = protocol;
    emit protocolChanged(m_protocol);
}

bool isPortAllowed(const Port::Ptr &port, bool udpAllowed, bool tcpAllowed)
{
    if (!port)
        return false;
    switch (port->protocol()) {
    case Constants::Protocol_AUTO:
        return true;
    case Constants::Protocol_TCP:
        return tcpAllowed;
    case Constants::Protocol_UDP:
        return udpAllowed;
    default:
        return false;
    }
}
