#pragma once

#include <QList>
#include <QSharedPointer>

class Protocol;

// Moves the flat keys of older versions ("Location", "VpnDropProtection",
// "dnsFiltering", "v2RayProxy", chosen for the protocol stored in "Protocol")
// into that protocol's settings group and removes them. Runs at every start,
// in the GUI thread, after every protocol has its group.
void protocolSettingGroupsConfigSettingsMigration(QList<QSharedPointer<Protocol>> &protocols);
