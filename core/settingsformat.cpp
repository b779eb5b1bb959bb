#include "core/settingsformat.h"

#include "core/fileutils.h"

#include <QDebug>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

namespace {

// Qt calls the writer in the thread of the write-back, which asks for the reason right after.
thread_local QString writeFailure;

} // namespace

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
    // rest and keeps a copy. Failing here would make Qt drop every value.
    values = read(device.readAll()).values;
    return true;
}

bool SettingsFormat::writeDevice(QIODevice &device, const QSettings::SettingsMap &values)
{
    // Qt hands over its save file, opened buffered; its name is the file it replaces.
    auto *file = qobject_cast<QFileDevice *>(&device);
    if (file) {
        // What the file holds and was not read (a person's "#" line, a torn end, a typed
        // value) is kept before the file is replaced; without a copy it is not replaced. A
        // file this program wrote is always read whole.
        QFile current(file->fileName());
        if (current.open(QIODevice::ReadOnly)) {
            const QByteArray content = current.readAll();
            const Reading reading = read(content);
            if (!reading.whole()) {
                QString error;
                bool made = false;
                const QString kept = keepCopy(file->fileName(), content, &error, &made);
                if (kept.isEmpty()) {
                    writeFailure = QStringLiteral(
                        "holds text that was not read, and no copy of it could be kept (%1)")
                                       .arg(error);
                    return false;
                }
                if (made)
                    qWarning().noquote()
                        << QStringLiteral("The settings file %1 %2: a copy is kept as %3 before "
                                          "it is written.")
                               .arg(file->fileName(), reading.whatWasNotRead(), kept);
            }
        }
    }
    const QByteArray text = write(values);
    if (!file)
        return device.write(text) == text.size();
    // Written through, not left in the buffer: Qt's commit would not see a buffer that could
    // not be written, and its own write tells a short one without its cause.
    QString error;
    if (writeWhole(*file, text, &error))
        return true;
    writeFailure = QStringLiteral("cannot be written (%1)").arg(error);
    return false;
}

QString SettingsFormat::takeWriteFailure()
{
    QString reason;
    reason.swap(writeFailure);
    return reason;
}

QString SettingsFormat::keepCopy(
    const QString &path, const QByteArray &content, QString *error, bool *made)
{
    if (made)
        *made = false;
    // Bounded, in case a file system lets every name exist.
    for (int n = 0; n < 1000; ++n) {
        const QString name = path
            + (n == 0 ? QStringLiteral(".unreadable") : QStringLiteral(".unreadable-%1").arg(n));
        QFile copy(name);
        // Never through a link someone left under that name.
        if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // It may hold the enciphered credentials: its owner's only, as the file is.
            copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                | QFileDevice::ReadUser | QFileDevice::WriteUser);
            if (writeWhole(copy, content, error)) {
                copy.close();
                if (made)
                    *made = true;
                return name;
            }
            // By name: QFile::remove() leaves a file alone whose close failed.
            copy.close();
            QFile::remove(name);
            return QString();
        }
        const QFileInfo there(name);
        if (!there.exists() && !there.isSymLink()) {
            *error = copy.errorString();
            return QString();
        }
        // A copy kept before (by an earlier write, an earlier start) needs no second one.
        QFile earlier(name);
        if (there.isFile() && !there.isSymLink() && there.size() == content.size()
            && earlier.open(QIODevice::ReadOnly) && earlier.readAll() == content)
            return name;
    }
    *error = QStringLiteral("no free name for a copy");
    return QString();
}
