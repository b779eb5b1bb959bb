/*
 * The constructor copies every key and value before clearing and syncing the store. The destructor
 * clears what the case wrote, writes the copy back and syncs.
 */
#include "newinstallationsettings.h"

#include "core/settings.h"

NewInstallationSettings::NewInstallationSettings()
{
    Settings *store = Settings::instance();
    for (const QString &key : store->allKeys())
        before.insert(key, store->value(key));
    store->clear();
    store->sync();
}

NewInstallationSettings::~NewInstallationSettings()
{
    Settings *store = Settings::instance();
    store->clear();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        store->setValue(it.key(), it.value());
    store->sync();
}
