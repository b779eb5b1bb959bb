#pragma once

#include "domain/helpitemmodel.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

// A titled group of help items with a comment; owns its item list.
class HelpSection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ id WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY commentChanged)
    Q_PROPERTY(HelpItemModel *items READ items CONSTANT)

public:
    typedef QSharedPointer<HelpSection> Ptr;

    HelpSection(const QString &id, const QString &comment, QObject *parent = nullptr);

    QString id() const { return m_id; }
    QString comment() const { return m_comment; }
    HelpItemModel *items() { return &m_items; }

    // Copies the name and then the comment; the section keeps its own items.
    void updateFrom(const HelpSection *fresh);

signals:
    void idChanged(QString id);
    void nameChanged(QString name);
    void commentChanged(QString comment);

public slots:
    void setId(const QString &id);
    void setName(const QString &name);
    void setComment(const QString &comment);

private:
    QString m_id;
    HelpItemModel m_items;
    QString m_comment;
};
