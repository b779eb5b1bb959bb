#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

// A named group of locations. Shared by every location of that region; lives
// while a location, the region model or a selection holds it.
class Region : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)

public:
    typedef QSharedPointer<Region> Ptr;

    explicit Region(const QString &id, QObject *parent = nullptr);
    Region(const Region &other, QObject *parent = nullptr);

    QString id() const { return m_id; }
    QString caption() const { return m_caption; }

    // The id is the model key and never changes on a refresh.
    void updateFrom(const Region *fresh);

public slots:
    void setCaption(const QString &caption);

signals:
    void captionChanged(QString caption);

private:
    QString m_id;
    QString m_caption;
};
