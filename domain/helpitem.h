#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

// One help link: a title (the id), the address it opens and the link label.
class HelpItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString name READ id WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString moreText READ moreText WRITE setMoreText NOTIFY moreTextChanged)

public:
    typedef QSharedPointer<HelpItem> Ptr;

    HelpItem(
        const QString &id, const QString &url, const QString &moreText, QObject *parent = nullptr);

    QString id() const { return m_id; }
    QString url() const { return m_url; }
    QString moreText() const { return m_moreText; }

    // Copies the name and then the url; the link label stays.
    void updateFrom(const HelpItem *fresh);

signals:
    void idChanged(QString id);
    void nameChanged(QString name);
    void urlChanged(QString url);
    void moreTextChanged(QString moreText);

public slots:
    void setId(const QString &id);
    void setName(const QString &name);
    void setUrl(const QString &url);
    void setMoreText(const QString &moreText);

private:
    QString m_id;
    QString m_url;
    QString m_moreText;
};
