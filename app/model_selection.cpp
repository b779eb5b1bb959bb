// The user's choice of protocol, port, location, region, proxy and DNS filtering, and how the
// choices are kept consistent with each other, with the catalogue lists and with the choices
// saved per protocol family.
#include "app/model.h"

#include "core/catchall.h"
#include "core/settings.h"
#include "domain/itemlifetime.h"
#include "system/systemhelper.h"

#include <QDebug>
#include <QFileInfo>
#include <QMetaEnum>

namespace {

// Prefix for every log line written by the two-argument configureConnectionSettings, so its
// messages can be found together.
const char *const configureSignature
    = "void Model::configureConnectionSettings(ConnectionSettingsAction, Protocol::Ptr)";

// Null-safe protocol name for logging: an absent protocol logs as "null" instead of dereferencing.
QString nameOf(const Protocol::Ptr &protocol)
{
    return protocol ? protocol->name() : QStringLiteral("null");
}

} // namespace

// A null pointer counts as "no proxy", so callers can test a selection that was never made without
// checking for null first.
bool Model::isNoProxyLocation(const ProxyLocation::Ptr &proxy)
{
    return !proxy || proxy->id() == noProxyLocationId;
}

// True only for a non-null proxy whose id equals localSocksProxyLocationId; null gives false here,
// the opposite of isNoProxyLocation.
bool Model::proxyLocationHasIdTwo(const ProxyLocation::Ptr &proxy)
{
    return proxy && proxy->id() == localSocksProxyLocationId;
}

// True only for a non-null proxy whose id is neither noProxyLocationId nor
// localSocksProxyLocationId.
bool Model::isV2RayProxyUsed(const ProxyLocation::Ptr &proxy)
{
    return proxy && !isNoProxyLocation(proxy) && !proxyLocationHasIdTwo(proxy);
}

// Setters.

void Model::setSelectedProtocol(Protocol::Ptr protocol)
{
    qInfo() << Q_FUNC_INFO << "QSharedPointer(" << protocol.data() << ")"
            << (protocol ? protocol->name() : QString());
    // The valid-location list is rebuilt only when changeItem reports a real change, because that
    // list is filtered by the selected protocol's location type.
    if (changeItem(m_selectedProtocol, protocol, &Model::selectedProtocolChanged,
            &Model::selectedProtocolRawChanged))
        updateValidLocations();
}

void Model::setSelectedRegion(Region::Ptr region)
{
    qInfo() << Q_FUNC_INFO << "QSharedPointer(" << region.data() << ")"
            << (region ? region->id() : QStringLiteral("null"));
    // The region is the second filter of the valid-location list, so a changed region rebuilds it
    // just as a changed protocol does.
    if (changeItem(m_selectedRegion, region, &Model::selectedRegionChanged,
            &Model::selectedRegionRawChanged))
        updateValidLocations();
}

void Model::setSelectedProxyLocation(ProxyLocation::Ptr proxyLocation)
{
    qInfo() << Q_FUNC_INFO << "QSharedPointer(" << proxyLocation.data() << ")"
            << (proxyLocation ? proxyLocation->id() : QString());
    // A changed proxy refreshes the v2Ray flags, which configureConnectionSettings reads when it
    // filters the ports.
    if (changeItem(m_selectedProxyLocation, proxyLocation, &Model::selectedProxyLocationChanged,
            &Model::selectedProxyLocationRawChanged))
        updateV2RayProxyEnabled();
}

void Model::setSelectedPort(Port::Ptr port)
{
    qInfo() << Q_FUNC_INFO << "QSharedPointer(" << port.data() << ")"
            << (port ? port->id() : QString());
    // No derived list depends on the port, so nothing follows the change.
    changeItem(m_selectedPort, port, &Model::selectedPortChanged, &Model::selectedPortRawChanged);
}

void Model::setSelectedLocation(Location::Ptr location)
{
    qInfo() << Q_FUNC_INFO << "QSharedPointer(" << location.data() << ")"
            << (location ? location->caption() : QStringLiteral("null"));
    changeItem(m_selectedLocation, location, &Model::selectedLocationChanged,
        &Model::selectedLocationRawChanged);
}

void Model::setSelectedDNSFiltering(DNSFiltering::Ptr dnsFiltering)
{
    changeItem(m_selectedDNSFiltering, dnsFiltering, &Model::selectedDNSFilteringChanged,
        &Model::selectedDNSFilteringRawChanged);
}

// Look-ups by id.

void Model::setLocationById(const QString &id)
{
    try {
        // An id the catalogue does not hold selects null and so clears the location;
        // configureConnectionSettings relies on this to detect a location lost in a catalogue
        // merge.
        setSelectedLocation(m_locations.findById(id));
    }
    CATCHALL("Model::selectLocationById")
}

void Model::selectPortById(QString id, bool deferred)
{
    try {
        // The port handed to runUserChange is looked up in the protocol shown, which may be a
        // protocol pick still held. If that protocol has no such port, the current port is shown
        // instead. The closure later re-enters with deferred false.
        if (deferred) {
            // Shown from the list of the protocol shown (a protocol picked before may be held).
            QObject *port = nullptr;
            if (auto *protocol = qobject_cast<Protocol *>(
                    shownChoice(QStringLiteral("protocol"), m_selectedProtocol.data())))
                port = protocol->ports()->itemByKey(id).data();
            runUserChange("port", QStringLiteral("port"), port ? port : m_selectedPort.data(),
                [this, id] { selectPortById(id, false); });
            return;
        }
        // Without a protocol there is no port list, so the pick is dropped quietly.
        if (!m_selectedProtocol)
            return;
        const Port::Ptr port = m_selectedProtocol->ports()->itemByKey(id);
        // Unlike setLocationById, an unknown id leaves the current port in place rather than
        // clearing it.
        if (port)
            setSelectedPort(port);
    }
    CATCHALL("Model::selectPortById")
}

bool Model::selectProxyLocationById(QString id)
{
    try {
        // Empty and unknown ids both return false and leave the selection untouched; the user path
        // uses the result to decide whether to reconfigure.
        if (id.isEmpty())
            return false;
        const ProxyLocation::Ptr proxy = m_proxyLocations.itemByKey(id);
        if (!proxy)
            return false;
        setSelectedProxyLocation(proxy);
        return true;
    }
    CATCHALL_RETURN("Model::selectProxyLocationById", false)
}

bool Model::selectDNSFilteringById(QString id)
{
    try {
        if (id.isEmpty())
            return false;
        const DNSFiltering::Ptr dnsFiltering = m_dnsFilterings.itemByKey(id);
        if (!dnsFiltering)
            return false;
        setSelectedDNSFiltering(dnsFiltering);
        return true;
    }
    CATCHALL_RETURN("Model::selectDNSFilteringById", false)
}

void Model::selectRegionById(QString id)
{
    try {
        // An unknown id clears the region, which configureConnectionSettings logs as "region
        // lost".
        setSelectedRegion(m_regions.itemByKey(id));
    }
    CATCHALL("Model::selectRegionById")
}

// Compares pointers, not ids: if the region list was refilled with new objects, the old selection
// matches no row and the result is -1.
int Model::getSelectedRegionIndex()
{
    if (!m_selectedRegion)
        return -1;
    for (int row = 0; row < m_regions.rowCount(); ++row) {
        if (m_regions.itemAt(row) == m_selectedRegion)
            return row;
    }
    return -1;
}

// The user's picks.

void Model::userSelectProtocolById(int id, bool deferred)
{
    try {
        if (deferred) {
            // Held while a location switch runs: a protocol of the other kind chooses the
            // location, port and kill switch anew, which the switch is connecting with.
            QObject *shown = m_selectedProtocol.data();
            // The whole list is scanned and the last row with the id wins. If no row matches, the
            // current protocol stays the one shown.
            for (int row = 0; row < m_protocols.rowCount(); ++row) {
                const Protocol::Ptr protocol = m_protocols.itemAt(row);
                if (protocol && int(protocol->id()) == id)
                    shown = protocol.data();
            }
            runUserChange("protocol", QStringLiteral("protocol"), shown,
                [this, id] { userSelectProtocolById(id, false); });
            return;
        }
        // A number from QML that names no protocol type picks nothing: as the type, it would be
        // a value the type cannot hold.
        if (!QMetaEnum::fromType<Constants::ProtocolType>().valueToKey(id)) {
            qWarning() << "void Model::userSelectProtocolById(int, bool) no protocol type:" << id;
            return;
        }
        // Captured before the change, so that configureConnectionSettings can tell whether the
        // pick crossed into another settings family.
        const Protocol::Ptr previous = m_selectedProtocol;
        const Protocol::Ptr protocol
            = m_protocols.itemByKey(static_cast<Constants::ProtocolType>(id));
        if (!protocol)
            return;
        setSelectedProtocol(protocol);
        configureConnectionSettings(userSelectedProtocol, previous);
    }
    CATCHALL("Model::userSelectProtocolById")
}

void Model::userSelectLocationById(QString id, bool deferred)
{
    try {
        if (deferred) {
            // The row's handler returns first: the switch below waits with events flowing, and
            // a click then may rebuild the list that row belongs to. Not held like the changes
            // of runUserChange: a switch in progress takes a pick over itself.
            QMetaObject::invokeMethod(
                this, [this, id] { userSelectLocationById(id, false); }, Qt::QueuedConnection);
            return;
        }
        // A row of a list shown before the last catalogue merge: its location is gone. Any
        // other location in its place would be one the user did not choose.
        if (!m_locations.findById(id)) {
            qWarning() << "void Model::userSelectLocationById(QString, bool)"
                       << "not in the catalogue:" << id;
            // Refilling the list drops the stale row the user clicked.
            updateValidLocations();
            showToast(tr("This location is no longer available. Please pick another one."));
            return;
        }
        // Runs before the location changes, so a held protocol pick of another family is discarded
        // while the current protocol can still be compared with it.
        locationPickedDuringChange();
        // Kept to connect only on a real change: clicking the location already selected does not
        // start a switch.
        const Location::Ptr before = m_selectedLocation;
        setLocationById(id);
        // A null previous protocol keeps groupChanged false, so a location pick never reloads a
        // family's saved choices.
        configureConnectionSettings(userSelectedLocation, Protocol::Ptr());
        if (m_optionConnectWhenChoosingNewLocation->value() && m_selectedLocation != before) {
            // The connect page shows the switch as it begins: the switch waits with events
            // flowing, and a page the user opens meanwhile stays open.
            emit goConnectPage();
            selectLocationWithConnect(m_selectedLocation);
        }
    }
    CATCHALL("Model::userSelectLocationById")
}

void Model::locationPickedDuringChange()
{
    // Held protocol picks only exist while a switch or reconnect runs.
    if (!m_switchRunning && !m_reconnectRunning)
        return;
    // The location was picked from the list of the protocol in force, after a protocol pick
    // that the change holds: run after the switch, that pick would choose another family's
    // location while the tunnel goes to this one. The later pick wins. A protocol of the same
    // family keeps the location: that pick still runs.
    for (int i = 0; i < m_heldChanges.size(); ++i) {
        // Only the first held protocol pick that is not already running is examined; the loop
        // returns after it either way.
        const HeldChange &held = m_heldChanges.at(i);
        if (held.running || held.key != QLatin1String("protocol"))
            continue;
        const auto *protocol = qobject_cast<const Protocol *>(held.item.data());
        // "Same family" means the same settings group and the same location type. For example, a
        // held pick of another protocol with the same group and type survives.
        if (protocol && m_selectedProtocol
            && protocol->protocolSettingGroup() == m_selectedProtocol->protocolSettingGroup()
            && protocol->locationType() == m_selectedProtocol->locationType())
            return;
        qDebug() << "user change overtaken by a later location pick: protocol";
        m_heldChanges.removeAt(i);
        emit heldChoicesChanged();
        return;
    }
}

void Model::userSelectProxyLocationById(QString id, bool deferred)
{
    try {
        if (deferred) {
            // After the QML event that asked for it has been handled.
            const ProxyLocation::Ptr proxy = m_proxyLocations.itemByKey(id);
            runUserChange("proxy", QStringLiteral("proxyLocation"),
                proxy ? proxy.data() : m_selectedProxyLocation.data(),
                [this, id] { userSelectProxyLocationById(id, false); });
            return;
        }
        // Reconfigures only when the proxy was found and selected; an unknown id changes nothing.
        if (selectProxyLocationById(id))
            configureConnectionSettings(userSelectedProxyLocation, Protocol::Ptr());
    }
    CATCHALL("Model::userSelectProxyLocationById")
}

void Model::userSelectDNSFilteringById(QString id, bool deferred)
{
    try {
        if (deferred) {
            const DNSFiltering::Ptr filtering = m_dnsFilterings.itemByKey(id);
            runUserChange("DNS filtering", QStringLiteral("dnsFiltering"),
                filtering ? filtering.data() : m_selectedDNSFiltering.data(),
                [this, id] { userSelectDNSFilteringById(id, false); });
            return;
        }
        // DNS filtering touches no other choice, so no reconfiguration follows.
        selectDNSFilteringById(id);
    }
    CATCHALL("Model::userSelectDNSFilteringById")
}

// Derived lists and flags.

void Model::updateValidLocations()
{
    // Without a protocol there is no location type to filter by, and the current list is left as
    // it is.
    if (!m_selectedProtocol)
        return;
    ++m_validLocationsFillings;
    m_validLocations.setItems(
        m_locations.locationsByType(m_selectedProtocol->locationType(), m_selectedRegion));
}

void Model::dnsFilteringUpdate()
{
    // Three fresh items are built on every call, and the first of them is Disabled.
    const QList<DNSFiltering::Ptr> items {
        makeOwnedItem<DNSFiltering>(QStringLiteral("Disabled"), Constants::DNSFiltering_disabled),
        makeOwnedItem<DNSFiltering>(QStringLiteral("SecureDNS"), Constants::DNSFiltering_secureDNS),
        makeOwnedItem<DNSFiltering>(QStringLiteral("SecureDNS + local streaming"),
            Constants::DNSFiltering_secureDNS_localStreaming),
    };
    // The first call, with nothing selected yet, selects Disabled. Later calls keep the existing
    // selection.
    if (!m_selectedDNSFiltering)
        setSelectedDNSFiltering(items.first());
    m_dnsFilterings.setItems(items);
}

void Model::updateV2RayProxyEnabled()
{
    // Availability follows whether the executable exists on disk, while "enabled" follows the
    // proxy selection alone.
    const QString path = SystemHelper::instance()->v2RayExecutablePath();
    const bool exists = QFileInfo::exists(path);
    qDebug() << "hideV2Ray:"
             << "false";
    qDebug() << "v2RayBinaryFullFilePath:" << path;
    qDebug() << "QFileInfo::exists(v2RayBinaryFullFilePath):" << (exists ? "true" : "false");
    setV2RayProxyEnabled(!isNoProxyLocation(m_selectedProxyLocation));
    setV2RayAvailable(exists);
}

// Keeping the choices consistent.

void Model::configureConnectionSettings(ConnectionSettingsAction action)
{
    // A null previous protocol means this overload can never count as a change of family.
    configureConnectionSettings(action, Protocol::Ptr());
}

void Model::configureConnectionSettings(
    ConnectionSettingsAction action, Protocol::Ptr prevSelectedProtocol)
{
    qInfo() << configureSignature << int(action) << nameOf(prevSelectedProtocol);

    // A pick of a protocol of the other family brings back that family's saved choices.
    bool groupChanged = action == userSelectedProtocol && prevSelectedProtocol && m_selectedProtocol
        && m_selectedProtocol->protocolSettingGroup()
            != prevSelectedProtocol->protocolSettingGroup();

    // The selection must refer to the object the current list holds.
    if (m_selectedLocation) {
        // Re-selecting by code swaps in the object the current catalogue holds; a code that has
        // vanished leaves the selection null.
        const Location::Ptr before = m_selectedLocation;
        setLocationById(before->code());
        if (!m_selectedLocation)
            qCritical() << configureSignature << "location lost" << before->caption();
    }

    // A favourite location brings back the protocol and port saved with it, but only when that
    // protocol is still in the list.
    if (action == userSelectedLocation && m_selectedLocation && m_selectedLocation->favorite()) {
        const Protocol::Ptr favorite
            = m_protocols.itemByKey(m_selectedLocation->favoriteProtocolType());
        if (favorite) {
            qDebug() << "auto set protocol for favorite location" << favorite->name();
            setSelectedProtocol(favorite);
            selectPortById(m_selectedLocation->favoritePortId());
        }
    }

    // This runs after the favourite step, so a location whose caption carries xorOnlyMarker forces
    // OPENVPN_XOR even over a favourite's protocol.
    if (action == userSelectedLocation && m_selectedLocation
        && m_selectedLocation->caption().contains(xorOnlyMarker)
        && (!m_selectedProtocol
            || m_selectedProtocol->id() != Constants::ProtocolType_OPENVPN_XOR)) {
        const Protocol::Ptr xorProtocol
            = m_protocols.itemByKey(Constants::ProtocolType_OPENVPN_XOR);
        if (!xorProtocol)
            qCritical() << configureSignature << "Cant find protocol OPENVPN_XOR";
        else
            setSelectedProtocol(xorProtocol);
    }

    // A real proxy carries TCP only.
    if (m_selectedProxyLocation && action == userSelectedProxyLocation
        && !isNoProxyLocation(m_selectedProxyLocation) && m_selectedPort
        && m_selectedPort->protocol() == Constants::Protocol_UDP)
        setSelectedPort(Port::Ptr());

    // With no protocol, the saved name is tried first; a match counts as a change of family, so
    // that group's saved location, port, DNS and proxy all apply below.
    if (!m_selectedProtocol) {
        const QString saved = Settings::instance()->protocol();
        Protocol::Ptr found;
        // The loop stops at the first row whose name matches.
        for (int row = 0; row < m_protocols.rowCount() && !found; ++row) {
            if (m_protocols.itemAt(row)->name() == saved)
                found = m_protocols.itemAt(row);
        }
        if (found) {
            setSelectedProtocol(found);
            qDebug() << "protocol selected from conf file";
            groupChanged = true;
        } else {
            setSelectedProtocol(m_protocols.itemAt(0));
        }
        // If even the first row gave nothing, the rest needs a protocol and is skipped.
        if (!m_selectedProtocol) {
            qCritical() << configureSignature << "can't select protocol" << m_protocols.rowCount();
            return;
        }
    }

    const Protocol::Ptr protocol = m_selectedProtocol;
    ProtocolSettingGroup::Ptr group = protocol->protocolSettingGroup();
    // A protocol without a group gets a fresh default group, so the saved-choice lookups below
    // still have something to read.
    if (!group)
        group.reset(new ProtocolSettingGroup);

    // The kill switch exists for OpenVPN only.
    if (!protocol->isOpenVpn()) {
        m_optionGatewayRemoval->setValue(false);
        m_optionGatewayRemoval->setEnabled(false);
    } else {
        // For actions other than a protocol pick the previous protocol is null, so this check
        // passes and route availability is re-read on every such call.
        if (protocol != prevSelectedProtocol)
            m_optionGatewayRemoval->setEnabled(
                SystemHelper::instance()->isRouteManagementAvailable());
        // The group's saved kill-switch value is applied only when the family changes; otherwise
        // the user's current value stays.
        if (groupChanged)
            m_optionGatewayRemoval->setValue(group->killSwitchOptionValue());
    }

    // A location of the wrong type is cleared first, so that the fallback chain below runs.
    if (m_selectedLocation && m_selectedLocation->locationType() != protocol->locationType())
        setSelectedLocation(Location::Ptr());
    // Candidates are tried in order: the group's default, the current location, then
    // fallbackLocationCode. Only the first one found is type-checked. For example, a group default
    // of the wrong type goes straight to the first location of the right type, skipping the
    // current one.
    if (!m_selectedLocation || groupChanged) {
        Location::Ptr candidate = m_locations.findById(group->defaultLocation());
        if (!candidate)
            candidate = m_selectedLocation;
        if (!candidate)
            candidate = m_locations.findById(fallbackLocationCode);
        if (candidate && candidate->locationType() != protocol->locationType())
            candidate.reset();
        if (!candidate)
            candidate = m_locations.firstLocationByType(protocol->locationType(), Region::Ptr());
        setSelectedLocation(candidate);
    }

    // The region object is refreshed by id first; the selected location's own region then takes
    // precedence.
    if (m_selectedRegion) {
        const Region::Ptr before = m_selectedRegion;
        selectRegionById(before->id());
        if (!m_selectedRegion)
            qCritical() << configureSignature << "region lost" << before->caption();
    }
    if (m_selectedLocation && m_selectedLocation->region())
        selectRegionById(m_selectedLocation->region()->id());
    if (!m_selectedRegion)
        qCritical() << configureSignature << "can't select region";

    // Before the port, so that v2RayProxyEnabled is current there.
    if ((!m_selectedProxyLocation || groupChanged) && m_v2RayAvailable)
        setSelectedProxyLocation(m_proxyLocations.itemByKey(group->proxyLocation()));

    // Ports are filtered through isPortAllowed, with its second argument set from whether the
    // v2Ray proxy is enabled.
    QList<Port::Ptr> allowed;
    PortModel *ports = protocol->ports();
    for (int row = 0; row < ports->rowCount(); ++row) {
        const Port::Ptr port = ports->itemAt(row);
        if (isPortAllowed(port, !m_v2RayProxyEnabled, true))
            allowed << port;
    }
    // Matches by id, so a port object from before a list refill still counts as allowed.
    auto isAllowed = [&allowed](const QString &id) {
        for (const Port::Ptr &port : qAsConst(allowed)) {
            if (port->id() == id)
                return true;
        }
        return false;
    };
    // The current port stays unless it is missing, no longer allowed, or the family changed. The
    // replacement is the group's saved port if allowed, else the first allowed port, else none.
    if (!m_selectedPort || !isAllowed(m_selectedPort->id()) || groupChanged) {
        Port::Ptr candidate = ports->itemByKey(group->port());
        if (!candidate || !allowed.contains(candidate))
            candidate = allowed.isEmpty() ? Port::Ptr() : allowed.first();
        setSelectedPort(candidate);
        if (!candidate)
            qCritical() << configureSignature << "port not selected";
    }

    // The group's saved filtering is used, falling back to the first row.
    if (!m_selectedDNSFiltering || groupChanged) {
        DNSFiltering::Ptr candidate = m_dnsFilterings.itemByKey(group->dnsFiltering());
        if (!candidate)
            candidate = m_dnsFilterings.itemAt(0);
        setSelectedDNSFiltering(candidate);
        if (!candidate)
            qCritical() << configureSignature << "selectedDNSFiltering not selected";
    }

    // This runs whether or not v2Ray is available; the earlier proxy step runs only when it is.
    // The group's saved proxy is used, falling back to row 0.
    if (!m_selectedProxyLocation || groupChanged) {
        ProxyLocation::Ptr candidate = m_proxyLocations.itemByKey(group->proxyLocation());
        if (!candidate)
            candidate = m_proxyLocations.itemAt(0);
        setSelectedProxyLocation(candidate);
        if (!candidate)
            qCritical() << configureSignature << "selectedProxyLocation not selected";
    }

    // A proxy is only used in front of OpenVPN.
    if (!isNoProxyLocation(m_selectedProxyLocation) && !protocol->isOpenVpn())
        setSelectedProxyLocation(m_proxyLocations.itemAt(0));

    // Each protocol is marked by whether any location of its type exists in the selected region,
    // whichever protocol is selected.
    for (int row = 0; row < m_protocols.rowCount(); ++row) {
        const Protocol::Ptr each = m_protocols.itemAt(row);
        each->setHaveLocations(
            !m_locations.firstLocationByType(each->locationType(), m_selectedRegion).isNull());
    }
}

// The connection's current values, not the model's selections, are what get saved.
void Model::saveConnectionParams()
{
    try {
        Connection *c = connection();
        if (!c)
            return;
        const Protocol::Ptr protocol = c->protocol();
        if (!protocol)
            return;
        // A protocol without a settings group saves only its name. A no-proxy selection is saved
        // as an empty string.
        if (const ProtocolSettingGroup::Ptr group = protocol->protocolSettingGroup()) {
            const Location::Ptr location = c->location();
            const DNSFiltering::Ptr dnsFiltering = c->dnsFiltering();
            const ProxyLocation::Ptr proxy = c->proxyLocation();
            const Port::Ptr port = c->port();
            group->saveValues(location ? location->code() : QString(), c->optionGatewayRemoval(),
                dnsFiltering ? dnsFiltering->id() : QString(),
                isNoProxyLocation(proxy) ? QString() : proxy->id(), port ? port->id() : QString());
        }
        Settings::instance()->setValue(QStringLiteral("Protocol"), protocol->name());
    }
    CATCHALL("Model::saveConnectionParams")
}
