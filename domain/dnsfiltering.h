#pragma once

#include "core/constants.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

// One DNS-filtering mode the user can choose. The id is the mode as decimal
// text; the per-protocol settings group stores it.
class DNSFiltering : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY captionChanged)
    Q_PROPERTY(Constants::DNSFiltering dnsFiltering READ dnsFiltering NOTIFY dnsFilteringChanged)

public:
    typedef QSharedPointer<DNSFiltering> Ptr;

    explicit DNSFiltering(QObject *parent = nullptr);
    DNSFiltering(
        const QString &caption, Constants::DNSFiltering dnsFiltering, QObject *parent = nullptr);

    QString id() const { return m_id; }
    QString caption() const { return m_caption; }
    Constants::DNSFiltering dnsFiltering() const { return m_dnsFiltering; }

    // Copies the id only.
    void updateFrom(const DNSFiltering *fresh);

signals:
    void idChanged(QString id);
    // Announced together with the id and carrying the id's text; the caption
    // itself never changes after construction.
    void captionChanged(QString name);
    void dnsFilteringChanged(Constants::DNSFiltering dnsFiltering);

public slots:
    void setId(const QString &id);
    void setDnsFiltering(Constants::DNSFiltering dnsFiltering);

private:
    QString m_id;
    QString m_caption;
    Constants::DNSFiltering m_dnsFiltering = Constants::DNSFiltering_disabled;
};
