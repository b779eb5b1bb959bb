#include "domain/protocolsettinggroupsmigration.h"

#include "core/protocolsettinggroup.h"
#include "core/settings.h"
#include "domain/protocol.h"

#include <QDebug>

namespace {

const char signature[]
    = "void protocolSettingGroupsConfigSettingsMigration(QList<QSharedPointer<Protocol> >&)";

const QString keyLocation = QStringLiteral("Location");
const QString keyProtocol = QStringLiteral("Protocol");
const QString keyKillSwitch = QStringLiteral("VpnDropProtection");
const QString keyDnsFiltering = QStringLiteral("dnsFiltering");
const QString keyProxy = QStringLiteral("v2RayProxy");

} // namespace

void protocolSettingGroupsConfigSettingsMigration(QList<QSharedPointer<Protocol>> &protocols)
{
    Settings *settings = Settings::instance();
    if (settings->contains(keyLocation) && settings->contains(keyProtocol)) {
        // On each failure the old keys stay, so that the next start tries again.
        const QString stored = settings->valueOrInit(keyProtocol, QString()).toString();
        if (stored.isEmpty())
            return;
        const QString wanted = stored.toLower().trimmed();
        Protocol::Ptr protocol;
        for (const Protocol::Ptr &candidate : protocols) {
            if (candidate && candidate->name().toLower().trimmed() == wanted) {
                protocol = candidate;
                break;
            }
        }
        if (!protocol) {
            qWarning().noquote() << signature << "Can't find protocol" << stored;
            return;
        }
        const ProtocolSettingGroup::Ptr group = protocol->protocolSettingGroup();
        if (!group) {
            qWarning().noquote() << signature << "Can't get settings group" << stored;
            return;
        }
        const QString proxy = settings->valueOrInit(keyProxy, QVariant()).toString();
        const QString dnsFiltering = settings->valueOrInit(keyDnsFiltering, QVariant()).toString();
        const bool killSwitch = settings->valueOrInit(keyKillSwitch, QVariant()).toBool();
        const QString location = settings->valueOrInit(keyLocation, QVariant()).toString();
        group->saveValues(location, killSwitch, dnsFiltering, proxy, QString());
    }
    qDebug().noquote() << "clear old settings records";
    settings->remove(keyLocation);
    // "VpnDropProtection" stays: it is where the kill switch's option of this version keeps
    // its value. Removed at every start, the option's value would live only in the group,
    // written once a tunnel is up: a change made since, or a run ended before that write,
    // would be lost at the next start.
    settings->remove(keyDnsFiltering);
    settings->remove(keyProxy);
}
