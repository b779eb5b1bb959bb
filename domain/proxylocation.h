/*
 * Declares a V2Ray proxy endpoint of the kind ProxyLocationModel holds. Its id is fixed at
 * construction and keys the model, and merges refresh its caption. Connection values and a country
 * override are set at construction or through the setters.
 */
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

// One V2Ray proxy endpoint that can stand in front of an OpenVPN tunnel.
class ProxyLocation : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString caption READ caption WRITE setCaption NOTIFY captionChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString userid READ userid WRITE setUserid NOTIFY useridChanged)
    Q_PROPERTY(QString alterid READ alterid WRITE setAlterid NOTIFY alteridChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)

public:
    // Items are held and passed as shared pointers. The type is registered under this same name,
    // "ProxyLocation::Ptr".
    typedef QSharedPointer<ProxyLocation> Ptr;

    // The full form: all connection values at once, with the country override left empty.
    ProxyLocation(const QString &id, const QString &caption, const QString &address,
        const QString &port, const QString &userid, const QString &alterid, const QString &path,
        QObject *parent = nullptr);
    explicit ProxyLocation(const QString &id, QObject *parent = nullptr);
    // QObject cannot be copied, so this builds a new object under the given parent and copies only
    // id and caption.
    ProxyLocation(const ProxyLocation &other, QObject *parent = nullptr);

    QString id() const { return m_id; }
    QString caption() const { return m_caption; }
    QString address() const { return m_address; }
    // The port is kept as text, exactly as given, and nothing here checks that it is a number.
    QString port() const { return m_port; }
    QString userid() const { return m_userid; }
    QString alterid() const { return m_alterid; }
    QString path() const { return m_path; }

    // Copies the caption only; the connection values stay as held.
    void updateFrom(const ProxyLocation *fresh);

    // The stored override when set, otherwise letters 1-2 of the id.
    Q_INVOKABLE QString firstCountryCode() const;
    // Letters 3-4 of the id; the override plays no part.
    Q_INVOKABLE QString secondCountryCode() const;

signals:
    // Each change signal fires only when the new value differs from the held one.
    void captionChanged(QString caption);
    void addressChanged(QString address);
    void portChanged(QString port);
    void useridChanged(QString userid);
    void alteridChanged(QString alterid);
    void pathChanged(QString path);
    void firstCountryCodeChanged(QString firstCountryCode);

public slots:
    void setCaption(const QString &caption);
    void setAddress(const QString &address);
    void setPort(const QString &port);
    void setUserid(const QString &userid);
    void setAlterid(const QString &alterid);
    void setPath(const QString &path);
    void setFirstCountryCode(const QString &firstCountryCode);

private:
    // The model key. There is no setter, so it stays fixed for the object's life.
    QString m_id;
    QString m_caption;
    QString m_address;
    QString m_port;
    QString m_userid;
    QString m_alterid;
    QString m_path;
    // Empty means no override.
    QString m_firstCountryCode;
};
