#include "core/settingsformat.h"

#include <QFile>
#include <QFileDevice>

QSettings::Format SettingsFormat::format()
{
    // Case-sensitive keys, as Qt's INI format has them on this platform.
    static const QSettings::Format registered = QSettings::registerFormat(QStringLiteral("conf"),
        &SettingsFormat::readDevice, &SettingsFormat::writeDevice, Qt::CaseSensitive);
    return registered;
}

bool SettingsFormat::readDevice(QIODevice &device, QSettings::SettingsMap &values)
{
    // Whatever is wrong with the file, what could be read of it is used: start-up reports the
    // fault and sets the file aside. Failing here would make Qt drop every value.
    values = read(device.readAll()).values;
    return true;
}

bool SettingsFormat::writeDevice(QIODevice &device, const QSettings::SettingsMap &values)
{
    // Qt hands over its save file, opened buffered; its name is the file it replaces.
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (file) {
        // A file that was not read whole stays as it is until start-up has kept it aside.
        QFile current(file->fileName());
        if (current.open(QIODevice::ReadOnly) && read(current.readAll()).fault != Fault::None)
            return false;
    }
    const QByteArray text = write(values);
    if (device.write(text) != text.size())
        return false;
    // Out of the buffer now, so that a short write shows: Qt's commit would not see it.
    return !file || file->flush();
}
