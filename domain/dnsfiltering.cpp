/*
 * Holds one DNS-filtering mode as a QObject whose id, caption and mode QML reads as properties;
 * each setter stores and signals only when the value really differs.
 */
#include "domain/dnsfiltering.h"

#include <QMetaType>

namespace {
// Registering the typedef name lets queued signals and QML carry the shared pointer.
const int dnsFilteringPtrType = qRegisterMetaType<DNSFiltering::Ptr>("DNSFiltering::Ptr");
const int dnsFilteringModeType = qRegisterMetaType<Constants::DNSFiltering>();
} // namespace

DNSFiltering::DNSFiltering(QObject *parent)
    : QObject(parent)
{ }

// A mode whose value is 2 gets the id "2".
DNSFiltering::DNSFiltering(
    const QString &caption, Constants::DNSFiltering dnsFiltering, QObject *parent)
    : QObject(parent)
    , m_id(QString::number(static_cast<int>(dnsFiltering)))
    , m_caption(caption)
    , m_dnsFiltering(dnsFiltering)
{ }

void DNSFiltering::updateFrom(const DNSFiltering *fresh)
{
    setId(fresh->id());
}

void DNSFiltering::setId(const QString &id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
    emit captionChanged(m_id);
}

void DNSFiltering::setDnsFiltering(Constants::DNSFiltering dnsFiltering)
{
    if (m_dnsFiltering == dnsFiltering)
        return;
    m_dnsFiltering = dnsFiltering;
    emit dnsFilteringChanged(m_dnsFiltering);
}
