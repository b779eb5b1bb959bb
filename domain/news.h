/*
 * Declares a news item as a QObject whose id, date, text and url are properties with change
 * signals, shared through News::Ptr. The model keys items by id, so updateFrom refreshes the other
 * three in place and leaves the id alone. The id setter serves property writes.
 */
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSharedPointer>
#include <QString>

// One entry of the service's news feed.
class News : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QDateTime date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)

public:
    typedef QSharedPointer<News> Ptr;

    // Sets only the id; the date stays a null QDateTime and the text and url stay empty.
    explicit News(const QString &id, QObject *parent = nullptr);
    News(const QString &id, const QDateTime &date, const QString &text, const QString &url,
        QObject *parent = nullptr);

    QString id() const { return m_id; }
    QDateTime date() const { return m_date; }
    QString text() const { return m_text; }
    QString url() const { return m_url; }

    // Copies date, text and url; the id is the model key.
    void updateFrom(const News *fresh);

signals:
    void idChanged(QString id);
    void dateChanged(QDateTime date);
    void textChanged(QString text);
    void urlChanged(QString url);

public slots:
    void setId(const QString &id);
    void setDate(const QDateTime &date);
    void setText(const QString &text);
    void setUrl(const QString &url);

private:
    QString m_id;
    QDateTime m_date;
    QString m_text;
    QString m_url;
};
