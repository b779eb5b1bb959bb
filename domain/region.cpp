/*
 * Implements Region. The caption defaults to the id, copies take id and caption, and a merge
 * updates only the caption, announcing it when it changes.
 */
#include "domain/region.h"

#include <QList>
#include <QMetaType>

namespace {
const int regionPtrType = qRegisterMetaType<Region::Ptr>("Region::Ptr");
const int regionListType = qRegisterMetaType<QList<Region::Ptr>>("QList<Region::Ptr>");
} // namespace

Region::Region(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_caption(id)
{ }

// QObject cannot be copied, so this builds a new object under the given parent.
Region::Region(const Region &other, QObject *parent)
    : QObject(parent)
    , m_id(other.m_id)
    , m_caption(other.m_caption)
{ }

void Region::updateFrom(const Region *fresh)
{
    setCaption(fresh->caption());
}

void Region::setCaption(const QString &caption)
{
    // An unchanged caption emits nothing, so a refresh with the same data is silent.
    if (m_caption == caption)
        return;
    m_caption = caption;
    emit captionChanged(m_caption);
}
