/*
 * Holds a help section's title and comment as a QObject; the title is the id, reached through
 * setId or setName, and setters signal only on real change.
 */
#include "domain/helpsection.h"

#include <QMetaType>

namespace {
const int helpSectionPtrType = qRegisterMetaType<HelpSection::Ptr>("HelpSection::Ptr");
} // namespace

HelpSection::HelpSection(const QString &id, const QString &comment, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_comment(comment)
{ }

void HelpSection::updateFrom(const HelpSection *fresh)
{
    setName(fresh->id());
    setComment(fresh->comment());
}

void HelpSection::setId(const QString &id)
{
    if (m_id == id)
        return;
    m_id = id;
    // Both signals carry the id, since name reads this same field.
    emit idChanged(m_id);
    emit nameChanged(m_id);
}

void HelpSection::setName(const QString &name)
{
    setId(name);
}

void HelpSection::setComment(const QString &comment)
{
    if (m_comment == comment)
        return;
    m_comment = comment;
    emit commentChanged(m_comment);
}
