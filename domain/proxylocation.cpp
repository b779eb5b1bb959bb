/*
 * Implements ProxyLocation. It has three constructors and a merge that takes only the caption. Its
 * country codes come from the id unless overridden, and its setters emit only on a real change.
 */
#include "domain/proxylocation.h"

#include "domain/flagcode.h"

#include <QList>
#include <QMetaType>

namespace {
// Both the pointer and lists of it are registered under their written names, for QVariants and
// queued signals.
const int proxyLocationPtrType = qRegisterMetaType<ProxyLocation::Ptr>("ProxyLocation::Ptr");
const int proxyLocationListType
    = qRegisterMetaType<QList<ProxyLocation::Ptr>>("QList<ProxyLocation::Ptr>");
} // namespace

ProxyLocation::ProxyLocation(const QString &id, const QString &caption, const QString &address,
    const QString &port, const QString &userid, const QString &alterid, const QString &path,
    QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_caption(caption)
    , m_address(address)
    , m_port(port)
    , m_userid(userid)
    , m_alterid(alterid)
    , m_path(path)
{ }

// Only the id is known, so the caption starts equal to it and the connection values stay empty
// until set.
ProxyLocation::ProxyLocation(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_caption(id)
{ }

// Not a full copy: only id and caption are taken. Address, port, user id, alter id, path and the
// country override start empty, and the parent is the one passed, not other's.
ProxyLocation::ProxyLocation(const ProxyLocation &other, QObject *parent)
    : QObject(parent)
    , m_id(other.m_id)
    , m_caption(other.m_caption)
{ }

void ProxyLocation::updateFrom(const ProxyLocation *fresh)
{
    setCaption(fresh->caption());
}

QString ProxyLocation::firstCountryCode() const
{
    // An empty override counts as unset, so setting an empty text brings back the code taken from
    // the id.
    if (!m_firstCountryCode.isEmpty())
        return m_firstCountryCode;
    return Domain::flagCode(m_id, 0);
}

QString ProxyLocation::secondCountryCode() const
{
    // Always read from offset 2 of the id, whatever override firstCountryCode returns.
    return Domain::flagCode(m_id, 2);
}

void ProxyLocation::setCaption(const QString &caption)
{
    if (m_caption == caption)
        return;
    m_caption = caption;
    emit captionChanged(m_caption);
}

void ProxyLocation::setAddress(const QString &address)
{
    if (m_address == address)
        return;
    m_address = address;
    emit addressChanged(m_address);
}

void ProxyLocation::setPort(const QString &port)
{
    if (m_port == port)
        return;
    m_port = port;
    emit portChanged(m_port);
}

void ProxyLocation::setUserid(const QString &userid)
{
    if (m_userid == userid)
        return;
    m_userid = userid;
    emit useridChanged(m_userid);
}

void ProxyLocation::setAlterid(const QString &alterid)
{
    if (m_alterid == alterid)
        return;
    m_alterid = alterid;
    emit alteridChanged(m_alterid);
}

void ProxyLocation::setPath(const QString &path)
{
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged(m_path);
}

// This signal is the only notice QML gets of a new override, since firstCountryCode is an
// invokable, not a notifying property.
void ProxyLocation::setFirstCountryCode(const QString &firstCountryCode)
{
    if (m_firstCountryCode == firstCountryCode)
        return;
    m_firstCountryCode = firstCountryCode;
    emit firstCountryCodeChanged(m_firstCountryCode);
}
