#pragma once

#include "core/constants.h"
#include "core/protocolsettinggroup.h"
#include "domain/portmodel.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

// One VPN protocol the client offers: its type and display name, its ports,
// the kind of location it connects to and the settings group that keeps the
// user's choices for its family. Built once by the view model; GUI thread.
class Protocol : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Constants::ProtocolType id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(PortModel *ports READ ports CONSTANT)
    Q_PROPERTY(Constants::LocationType locationType READ locationType WRITE setLocationType NOTIFY
            locationTypeChanged)
    Q_PROPERTY(
        bool haveLocations READ haveLocations WRITE setHaveLocations NOTIFY haveLocationsChanged)
    Q_PROPERTY(ProtocolSettingGroup::Ptr protocolSettingGroup READ protocolSettingGroup WRITE
            setProtocolSettingGroup NOTIFY protocolSettingGroupChanged)

public:
    typedef QSharedPointer<Protocol> Ptr;

    explicit Protocol(Constants::ProtocolType type, QObject *parent = nullptr);

    Constants::ProtocolType id() const { return m_id; }
    QString name() const { return m_name; }
    PortModel *ports() { return &m_ports; }
    Constants::LocationType locationType() const { return m_locationType; }
    bool haveLocations() const { return m_haveLocations; }
    ProtocolSettingGroup::Ptr protocolSettingGroup() const { return m_protocolSettingGroup; }

    // Copies the name and then the location type.
    void updateFrom(const Protocol *fresh);

signals:
    void idChanged(Constants::ProtocolType id);
    void nameChanged(QString name);
    void locationTypeChanged(Constants::LocationType locationType);
    void haveLocationsChanged(bool haveLocations);
    void protocolSettingGroupChanged(ProtocolSettingGroup::Ptr protocolSettingGroup);

public slots:
    void setId(Constants::ProtocolType id);
    void setName(const QString &name);
    void setLocationType(Constants::LocationType locationType);
    void setHaveLocations(bool haveLocations);
    // True for the types driven by the OpenVPN program (1, 4, 5 and 6).
    bool isOpenVpn();
    void setProtocolSettingGroup(ProtocolSettingGroup::Ptr protocolSettingGroup);

private:
    Constants::ProtocolType m_id;
    QString m_name;
    PortModel m_ports;
    Constants::LocationType m_locationType = Constants::LocationType_Common;
    bool m_haveLocations = false;
    ProtocolSettingGroup::Ptr m_protocolSettingGroup;
};
