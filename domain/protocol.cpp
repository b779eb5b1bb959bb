/*
 * Implements Protocol. The constructor names the object after its type, and each setter stores and
 * announces a value only when it differs, so repeated merges with the same data stay silent.
 */
#include "domain/protocol.h"

#include "domain/protocoltypename.h"

#include <QList>
#include <QMetaType>

namespace {
// Registered when the library loads, under the name "Protocol::Ptr", so the shared pointer can
// travel in QVariants and queued signals.
const int protocolPtrType = qRegisterMetaType<Protocol::Ptr>("Protocol::Ptr");
} // namespace

// The name starts as the type's display text. Location type and flag keep their member defaults,
// and the settings group stays null until it is set.
Protocol::Protocol(Constants::ProtocolType type, QObject *parent)
    : QObject(parent)
    , m_id(type)
    , m_name(protocolTypeName(type))
{ }

// Id, ports, flag and settings group are left as held. A name change is signalled before a
// location type change.
void Protocol::updateFrom(const Protocol *fresh)
{
    setName(fresh->name());
    setLocationType(fresh->locationType());
}

void Protocol::setId(Constants::ProtocolType id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
}

void Protocol::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged(m_name);
}

void Protocol::setLocationType(Constants::LocationType locationType)
{
    if (m_locationType == locationType)
        return;
    m_locationType = locationType;
    emit locationTypeChanged(m_locationType);
}

void Protocol::setHaveLocations(bool haveLocations)
{
    if (m_haveLocations == haveLocations)
        return;
    m_haveLocations = haveLocations;
    emit haveLocationsChanged(m_haveLocations);
}

bool Protocol::isOpenVpn()
{
    // Every other type, including values outside the enumeration, falls to false.
    switch (m_id) {
    case Constants::ProtocolType_OPENVPN_ECC:
    case Constants::ProtocolType_OPENVPN256:
    case Constants::ProtocolType_OPENVPN_XOR:
    case Constants::ProtocolType_OPENVPN128:
        return true;
    default:
        return false;
    }
}

void Protocol::setProtocolSettingGroup(ProtocolSettingGroup::Ptr protocolSettingGroup)
{
    // Compares the pointed-to objects, so a new pointer to the same group emits nothing.
    if (m_protocolSettingGroup.data() == protocolSettingGroup.data())
        return;
    m_protocolSettingGroup = protocolSettingGroup;
    emit protocolSettingGroupChanged(m_protocolSettingGroup);
}
