/*
 * Declares a QObject that holds one protocol group's connection choices alongside their defaults,
 * exposed as properties with change signals. Values normally change through the public slots,
 * saveValues() or setName(). Only name and port are writable as properties. Ptr is a shared
 * pointer declared as a metatype, so groups can be passed in variants.
 */
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

// The connection choices (location, kill switch, DNS filtering, proxy location,
// port) remembered for one family of protocols, kept under
// "group_settings_<name>/" in the settings file. Only values that differ from
// their defaults are stored. GUI thread only.
class ProtocolSettingGroup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString defaultLocation READ defaultLocation NOTIFY defaultLocationChanged)
    Q_PROPERTY(QString defaultLocationDefault READ defaultLocationDefault NOTIFY
            defaultLocationDefaultChanged)
    Q_PROPERTY(QString dnsFiltering READ dnsFiltering NOTIFY dnsFilteringChanged)
    Q_PROPERTY(
        QString dnsFilteringDefault READ dnsFilteringDefault NOTIFY dnsFilteringDefaultChanged)
    Q_PROPERTY(QString proxyLocation READ proxyLocation NOTIFY proxyLocationChanged)
    Q_PROPERTY(
        QString proxyLocationDefault READ proxyLocationDefault NOTIFY proxyLocationDefaultChanged)
    Q_PROPERTY(
        bool killSwitchOptionValue READ killSwitchOptionValue NOTIFY killSwitchOptionValueChanged)
    Q_PROPERTY(bool killSwitchOptionValueDefault READ killSwitchOptionValueDefault NOTIFY
            killSwitchOptionValueDefaultChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)

public:
    // Shared ownership for groups handed between objects.
    typedef QSharedPointer<ProtocolSettingGroup> Ptr;

    // Stores the name and the defaults, then loads the stored choices at once.
    ProtocolSettingGroup(const QString &name, const QString &defaultLocationDefault,
        bool killSwitchOptionValueDefault, const QString &dnsFilteringDefault,
        const QString &proxyLocationDefault, QObject *parent = nullptr);
    // Leaves every field empty or false and reads nothing until setName() is called with a new
    // name.
    explicit ProtocolSettingGroup(QObject *parent = nullptr);

    QString name() const { return nameField; }
    QString defaultLocation() const { return defaultLocationField; }
    bool killSwitchOptionValue() const { return killSwitchOptionValueField; }
    QString defaultLocationDefault() const { return defaultLocationDefaultField; }
    bool killSwitchOptionValueDefault() const { return killSwitchOptionValueDefaultField; }
    QString dnsFiltering() const { return dnsFilteringField; }
    QString dnsFilteringDefault() const { return dnsFilteringDefaultField; }
    QString proxyLocation() const { return proxyLocationField; }
    QString proxyLocationDefault() const { return proxyLocationDefaultField; }
    QString port() const { return portField; }

    // "group_settings_" + name + "/" + relativeKey; the port key gets the suffix
    // "withProxy" when withProxy is true and a proxy location is chosen.
    QString settingsKey(const QString &relativeKey, bool withProxy) const;
    // Replaces all five current values with the stored ones and emits a signal for each one that
    // changes.
    void load();
    // Writes only values that differ from their defaults and removes the others from the store.
    void save() const;
    // Sets all five values in an order that lets the proxy location pick the port key, then saves.
    void saveValues(const QString &defaultLocation, bool killSwitchOptionValue,
        const QString &dnsFiltering, const QString &proxyLocation, const QString &port);
    // Changing the name reloads from the new group's keys.
    void setName(const QString &name);

signals:
    void nameChanged(QString name);
    void defaultLocationChanged(QString defaultLocation);
    void killSwitchOptionValueChanged(bool killSwitchOptionValue);
    void defaultLocationDefaultChanged(QString defaultLocationDefault);
    void killSwitchOptionValueDefaultChanged(bool killSwitchOptionValueDefault);
    void dnsFilteringChanged(QString dnsFiltering);
    void dnsFilteringDefaultChanged(QString dnsFilteringDefault);
    void proxyLocationChanged(QString proxyLocation);
    void proxyLocationDefaultChanged(QString proxyLocationDefault);
    void portChanged(QString port);

public slots:
    void setDefaultLocation(QString defaultLocation);
    void setKillSwitchOptionValue(bool killSwitchOptionValue);
    void setDefaultLocationDefault(QString defaultLocationDefault);
    void setKillSwitchOptionValueDefault(bool killSwitchOptionValueDefault);
    void setDnsFiltering(QString dnsFiltering);
    void setDnsFilteringDefault(QString dnsFilteringDefault);
    void setProxyLocation(QString proxyLocation);
    void setProxyLocationDefault(QString proxyLocationDefault);
    void setPort(QString port);

private:
    static void registerMetaTypes();

    // Part of every settings key, so changing it moves the group to other keys.
    QString nameField;
    QString defaultLocationField;
    bool killSwitchOptionValueField = false;
    // The ...Default fields are set at construction or by their setters. save() compares against
    // them, and load() falls back to them.
    QString defaultLocationDefaultField;
    bool killSwitchOptionValueDefaultField = false;
    QString dnsFilteringField;
    QString dnsFilteringDefaultField;
    // Read by settingsKey(): when it is non-empty, the port is kept under a separate key.
    QString proxyLocationField;
    QString proxyLocationDefaultField;
    QString portField;
};

// Lets QVariant and the meta-object system hold Ptr. qRegisterMetaType in the source adds its
// runtime name.
Q_DECLARE_METATYPE(ProtocolSettingGroup::Ptr)
