/*
 * Holds one help link as a QObject; every setter stores and signals only when the value really
 * differs, so repeating a store stays silent.
 */
#include "domain/helpitem.h"

#include <QMetaType>

namespace {
const int helpItemPtrType = qRegisterMetaType<HelpItem::Ptr>("HelpItem::Ptr");
} // namespace

HelpItem::HelpItem(const QString &id, const QString &url, const QString &moreText, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_url(url)
    , m_moreText(moreText)
{ }

void HelpItem::updateFrom(const HelpItem *fresh)
{
    // setName goes through setId, so a changed id emits idChanged and nameChanged before any
    // urlChanged.
    setName(fresh->id());
    setUrl(fresh->url());
}

// The name is the id: both signals announce the one change.
void HelpItem::setId(const QString &id)
{
    if (m_id == id)
        return;
    m_id = id;
    emit idChanged(m_id);
    emit nameChanged(m_id);
}

void HelpItem::setName(const QString &name)
{
    setId(name);
}

void HelpItem::setUrl(const QString &url)
{
    if (m_url == url)
        return;
    m_url = url;
    emit urlChanged(m_url);
}

void HelpItem::setMoreText(const QString &moreText)
{
    if (m_moreText == moreText)
        return;
    m_moreText = moreText;
    emit moreTextChanged(m_moreText);
}
