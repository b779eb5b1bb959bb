#pragma once

#include "core/constants.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

// One choice of transport and port number, identified by a text such as
// "UDP-4431", "TCP-443" or "Auto". The transport follows the id.
class Port : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ id WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(Constants::Protocol protocol READ protocol NOTIFY protocolChanged)

public:
    typedef QSharedPointer<Port> Ptr;

    explicit Port(const QString &id, QObject *parent = nullptr);

    QString id() const { return m_id; }
    Constants::Protocol protocol() const { return m_protocol; }

    // The two parts of "<transport>-<number>", as written.
    QString protocolName() const;
    QString portNumber() const;
    // The transport named by the id, read case-insensitively.
    Constants::Protocol protocolFromId() const;
    void updateProtocol();

    // Copies the id only.
    void updateFrom(const Port *fresh);

signals:
    void idChanged(QString id);
    void nameChanged(QString name);
    void protocolChanged(Constants::Protocol protocol);

public slots:
    void setId(const QString &id);
    void setName(const QString &name);
    void setProtocol(Constants::Protocol protocol);

private:
    QString m_id;
    Constants::Protocol m_protocol = Constants::Protocol_UNKNOWN;
};

// Whether a port may be offered: "Auto" always, TCP and UDP by their flags,
// a null port or an unknown transport never.
bool isPortAllowed(const Port::Ptr &port, bool udpAllowed, bool tcpAllowed);
