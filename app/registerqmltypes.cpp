/*
 * Registers the program's C++ types with the QML engine. The two painted line items are creatable
 * types. A list of domain and model classes is registered as uncreatable types in one module, so
 * QML can use their properties, enums and signals without constructing them. An empty module is
 * registered for pages to import. All registrations use version 1.0.
 */
#include "app/registerqmltypes.h"

#include "app/model.h"
#include "app/qmlline.h"
#include "app/qmllinewitharrow.h"
#include "core/constants.h"
#include "core/settingoption.h"
#include "domain/dnsfiltering.h"
#include "domain/dnsfilteringmodel.h"
#include "domain/helpitem.h"
#include "domain/helpitemmodel.h"
#include "domain/helpsection.h"
#include "domain/helpsectionmodel.h"
#include "domain/location.h"
#include "domain/locationfavoritemodel.h"
#include "domain/locationmodel.h"
#include "domain/news.h"
#include "domain/newsmodel.h"
#include "domain/port.h"
#include "domain/portmodel.h"
#include "domain/protocol.h"
#include "domain/protocolmodel.h"
#include "domain/proxylocation.h"
#include "domain/proxylocationmodel.h"
#include "domain/region.h"
#include "domain/regionmodel.h"
#include "domain/settingoptionmodel.h"
#include "services/downloader.h"

#include <QQmlEngine>

namespace {

const char domainModule[] = "Zavix.Domain";

// Instantiating this needs the full declaration of T, hence the headers above. The message is what
// QML reports when a document tries to create the type, for example "Type Port cannot be created".
template<typename T> void registerDomainType(const char *name)
{
    qmlRegisterUncreatableType<T>(domainModule, 1, 0, name,
        QStringLiteral("Type %1 cannot be created").arg(QLatin1String(name)));
}

} // namespace

// QML that imports these modules before this runs cannot resolve their names.
void registerQmlTypes()
{
    // Both can be declared in QML; each instance draws itself through paint().
    qmlRegisterType<QmlLine>("CustomComponents", 1, 0, "Line");
    qmlRegisterType<QmlLineWithArrow>("CustomComponents", 1, 0, "LineWithArrow");

    // Creating any of the types below in QML fails with the message built above; only the members
    // they expose are reachable.
    registerDomainType<Constants>("Constants");
    registerDomainType<Model>("Model");
    registerDomainType<Protocol>("Protocol");
    registerDomainType<ProtocolModel>("ProtocolModel");
    registerDomainType<Port>("Port");
    registerDomainType<PortModel>("PortModel");
    registerDomainType<Location>("Location");
    registerDomainType<LocationModel>("LocationModel");
    registerDomainType<LocationFavoriteModel>("LocationFavoriteModel");
    registerDomainType<News>("News");
    registerDomainType<NewsModel>("NewsModel");
    registerDomainType<HelpSection>("HelpSection");
    registerDomainType<HelpSectionModel>("HelpSectionModel");
    registerDomainType<HelpItem>("HelpItem");
    registerDomainType<HelpItemModel>("HelpItemModel");
    registerDomainType<Region>("Region");
    registerDomainType<RegionModel>("RegionModel");
    registerDomainType<SettingOption>("SettingOption");
    registerDomainType<SettingOptionModel>("SettingOptionModel");
    registerDomainType<Downloader>("Downloader");
    // The view model hands these to QML as well (the selected proxy location,
    // the DNS-filtering list).
    registerDomainType<ProxyLocation>("ProxyLocation");
    registerDomainType<ProxyLocationModel>("ProxyLocationModel");
    registerDomainType<DNSFiltering>("DNSFiltering");
    registerDomainType<DNSFilteringModel>("DNSFilteringModel");

    // Imported by pages, holds no types: the view model reaches QML as the
    // context property "viewmodel".
    qmlRegisterModule("Zavix.ViewModel", 1, 0);
}
