// Background refresh: the server catalogue, external address, news and V2Ray list fetched in
// the background and applied to the lists QML shows.
//
// Not wired yet: nothing is fetched, so the lists keep what construction put in them; start
// reports only whether the connection worker is up.
#include "app/model.h"

bool Model::start()
{
    return m_started;
}

void Model::refreshTimerEvent() { }

void Model::v2RayDownload() { }

void Model::updateV2RayLocations() { }

void Model::updateNews() { }

void Model::updateExternalIp(bool) { }

void Model::setupGetLocationsHandlers() { }

void Model::refreshLocations() { }

void Model::onNewVersion() { }

void Model::onLocationsReceivedApply(QList<Location::Ptr>, QList<Region::Ptr>) { }

void Model::restartLocationsFetch() { }

void Model::shutdownBackgroundSingletons() { }

void Model::waitForBackgroundTasks() { }
