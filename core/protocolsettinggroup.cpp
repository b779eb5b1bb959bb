/*
 * Keeps one group's connection choices in step with the settings store. load() reads each key,
 * with the group's ...Default fields as fallback, and feeds the results through the setters, which
 * signal only real changes. save() writes back only non-empty values that differ from their
 * defaults and removes the rest. saveValues() sets everything and then saves, and setName()
 * switches to another group and reloads. The port key depends on proxyLocationField, so the proxy
 * location must be set before the port is read or written.
 */
#include "core/protocolsettinggroup.h"

#include "core/constants.h"
#include "core/settings.h"

#include <QDebug>
#include <QMetaType>

namespace {

// Every key of a group starts with this prefix, then the group name and a slash.
const QString kGroupPrefix = QStringLiteral("group_settings_");
// Appended straight to the port key, with no separator.
const QString kWithProxySuffix = QStringLiteral("withProxy");

// Writes key with value when store is true, otherwise removes it.
void writeOrRemove(const QString &key, bool store, const QVariant &value)
{
    // Removing the key instead of storing a default lets a missing key mean "use the default" on
    // the next load.
    if (store)
        Settings::instance()->setValue(key, value);
    else
        Settings::instance()->remove(key);
}

} // namespace

void ProtocolSettingGroup::registerMetaTypes()
{
    // A function-local static is initialised only once, so every construction after the first
    // skips the registration. Registering Ptr lets it travel in QVariant and queued signals.
    static const bool registered = [] {
        qRegisterMetaType<ProtocolSettingGroup::Ptr>("ProtocolSettingGroup::Ptr");
        return true;
    }();
    Q_UNUSED(registered)
}

ProtocolSettingGroup::ProtocolSettingGroup(const QString &name,
    const QString &defaultLocationDefault, bool killSwitchOptionValueDefault,
    const QString &dnsFilteringDefault, const QString &proxyLocationDefault, QObject *parent)
    : QObject(parent)
    , nameField(name)
    , defaultLocationDefaultField(defaultLocationDefault)
    , killSwitchOptionValueDefaultField(killSwitchOptionValueDefault)
    , dnsFilteringDefaultField(dnsFilteringDefault)
    , proxyLocationDefaultField(proxyLocationDefault)
{
    registerMetaTypes();
    load();
}

ProtocolSettingGroup::ProtocolSettingGroup(QObject *parent)
    : QObject(parent)
{
    // Nothing is loaded here. The name stays empty until setName() supplies one, and that call
    // then loads.
    registerMetaTypes();
}

QString ProtocolSettingGroup::settingsKey(const QString &relativeKey, bool withProxy) const
{
    // Example: name "udp" and relativeKey "x" give "group_settings_udp/x". With withProxy true and
    // a proxy location chosen, the result is "group_settings_udp/xwithProxy".
    QString key = kGroupPrefix + nameField + QLatin1Char('/') + relativeKey;
    if (withProxy && !proxyLocationField.isEmpty())
        key += kWithProxySuffix;
    return key;
}

void ProtocolSettingGroup::load()
{
    Settings *store = Settings::instance();
    setDefaultLocation(
        store->valueOrDefault(settingsKey(groupKeyLocation, false), defaultLocationDefaultField)
            .toString());
    setKillSwitchOptionValue(store
                                 ->valueOrDefault(settingsKey(groupKeyKillSwitch, false),
                                     killSwitchOptionValueDefaultField)
                                 .toBool());
    setDnsFiltering(
        store->valueOrDefault(settingsKey(groupKeyDnsFiltering, false), dnsFilteringDefaultField)
            .toString());
    setProxyLocation(
        store->valueOrDefault(settingsKey(groupKeyProxyLocation, false), proxyLocationDefaultField)
            .toString());
    // The port key follows the proxy location just read.
    setPort(store->valueOrDefault(settingsKey(groupKeyPort, true), QString()).toString());
}

void ProtocolSettingGroup::save() const
{
    qDebug().noquote() << Q_FUNC_INFO << defaultLocationField
                       << (killSwitchOptionValueField ? "true" : "false") << dnsFilteringField
                       << proxyLocationField << portField;
    // An empty location, or one equal to its default, removes the key, so a later change of
    // default reaches users who never chose otherwise.
    writeOrRemove(settingsKey(groupKeyLocation, false),
        !defaultLocationField.isEmpty() && defaultLocationField != defaultLocationDefaultField,
        defaultLocationField);
    // The kill switch has no empty state, so only equality with the default decides.
    writeOrRemove(settingsKey(groupKeyKillSwitch, false),
        killSwitchOptionValueField != killSwitchOptionValueDefaultField,
        killSwitchOptionValueField);
    writeOrRemove(settingsKey(groupKeyDnsFiltering, false),
        !dnsFilteringField.isEmpty() && dnsFilteringField != dnsFilteringDefaultField,
        dnsFilteringField);
    writeOrRemove(settingsKey(groupKeyProxyLocation, false),
        !proxyLocationField.isEmpty() && proxyLocationField != proxyLocationDefaultField,
        proxyLocationField);
    // The port has no default, so any non-empty port is stored. Whether it goes under the proxy or
    // non-proxy key depends on proxyLocationField at this moment.
    writeOrRemove(settingsKey(groupKeyPort, true), !portField.isEmpty(), portField);
}

void ProtocolSettingGroup::saveValues(const QString &defaultLocation, bool killSwitchOptionValue,
    const QString &dnsFiltering, const QString &proxyLocation, const QString &port)
{
    setDefaultLocation(defaultLocation);
    setKillSwitchOptionValue(killSwitchOptionValue);
    setDnsFiltering(dnsFiltering);
    // Before the port: the proxy location decides which port key is written.
    setProxyLocation(proxyLocation);
    setPort(port);
    save();
}

void ProtocolSettingGroup::setName(const QString &name)
{
    // An unchanged name returns before load(), so setting the same name again does not re-read the
    // store.
    if (nameField == name)
        return;
    nameField = name;
    emit nameChanged(name);
    // Re-reads every value under the new prefix. Keys absent there fall back to the ...Default
    // fields and replace what the old group held.
    load();
}

// Generates a setter that does nothing when the value is unchanged and otherwise stores it and
// emits the matching signal. Setters of the ...Default fields neither reload nor save.
#define ZAVIX_GROUP_SETTER(Setter, Type, field, signal)                                            \
    void ProtocolSettingGroup::Setter(Type value)                                                  \
    {                                                                                              \
        if (field == value)                                                                        \
            return;                                                                                \
        field = value;                                                                             \
        emit signal(value);                                                                        \
    }

ZAVIX_GROUP_SETTER(setDefaultLocation, QString, defaultLocationField, defaultLocationChanged)
ZAVIX_GROUP_SETTER(
    setKillSwitchOptionValue, bool, killSwitchOptionValueField, killSwitchOptionValueChanged)
ZAVIX_GROUP_SETTER(
    setDefaultLocationDefault, QString, defaultLocationDefaultField, defaultLocationDefaultChanged)
ZAVIX_GROUP_SETTER(setKillSwitchOptionValueDefault, bool, killSwitchOptionValueDefaultField,
    killSwitchOptionValueDefaultChanged)
ZAVIX_GROUP_SETTER(setDnsFiltering, QString, dnsFilteringField, dnsFilteringChanged)
ZAVIX_GROUP_SETTER(
    setDnsFilteringDefault, QString, dnsFilteringDefaultField, dnsFilteringDefaultChanged)
ZAVIX_GROUP_SETTER(setProxyLocation, QString, proxyLocationField, proxyLocationChanged)
ZAVIX_GROUP_SETTER(
    setProxyLocationDefault, QString, proxyLocationDefaultField, proxyLocationDefaultChanged)
ZAVIX_GROUP_SETTER(setPort, QString, portField, portChanged)

#undef ZAVIX_GROUP_SETTER
