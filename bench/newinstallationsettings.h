#pragma once

#include <QVariantMap>

// A benchmark case starts from the settings of a new installation: the shared store (the
// program folder's settings file of this benchmark program) is emptied while this object
// lives, and what it held before is put back afterwards, so that nothing one case writes
// (the log switch, the IPv6 block, the protocol) reaches the cases after it.
class NewInstallationSettings
{
public:
    NewInstallationSettings();
    ~NewInstallationSettings();

    NewInstallationSettings(const NewInstallationSettings &) = delete;
    NewInstallationSettings &operator=(const NewInstallationSettings &) = delete;

private:
    QVariantMap before;
};
