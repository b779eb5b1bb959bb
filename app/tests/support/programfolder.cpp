#include "programfolder.h"

#include "core/fileutils.h"
#include "platform/win/winsim.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QThread>

#include <unistd.h>

namespace {

QString binDir()
{
    // Unset, this is empty and every program path in prepare starts at the root.
    return qEnvironmentVariable("ZAVIX_BIN_DIR");
}

} // namespace

// QTemporaryDir puts a unique name in place of the XXXXXX tail, makes the folder now and removes
// it with the object.
ProgramFolder::ProgramFolder()
    : dir(QCoreApplication::applicationDirPath() + QStringLiteral("/scratch-XXXXXX"))
{ }

bool ProgramFolder::prepare(QString *error, const QString &relative)
{
    if (!dir.isValid()) {
        *error = QStringLiteral("no scratch folder: ") + dir.errorString();
        return false;
    }
    folder = relative.isEmpty() ? dir.path() : dir.filePath(relative);
    // The empty name makes the folder itself; mkpath also makes parents, so a nested relative
    // works.
    for (const char *sub : { "", "/winsim", "/home", "/xdg", "/run" })
        QDir().mkpath(folder + QLatin1String(sub));
    // Owner-only access, as expected of the folder that becomes XDG_RUNTIME_DIR.
    QFile::setPermissions(folder + QStringLiteral("/run"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Each program's path is this folder's (the kernel names a process by the file a symbolic
    // link points to, so the program would find its folder, and its OpenVPN, in the build).
    QDir().mkpath(path(QStringLiteral("libressl")));
    for (const char *name :
        { "zavix", "openvpn-openssl.exe", "libressl/openvpn-libressl.exe", "v2ray.exe" }) {
        const QString built = binDir() + QLatin1Char('/') + QLatin1String(name);
        const QString target = path(QLatin1String(name));
        // A hard link fails across file systems or when the target already exists; QFile::copy
        // does not overwrite, so a leftover target still makes prepare fail.
        if (::link(QFile::encodeName(built).constData(), QFile::encodeName(target).constData()) != 0
            && !QFile::copy(built, target)) {
            *error = QStringLiteral("cannot put ") + built + QStringLiteral(" into ") + folder;
            return false;
        }
    }
    return true;
}

QString ProgramFolder::path(const QString &relative) const
{
    return relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
}

QString ProgramFolder::scratch(const QString &relative) const
{
    return relative.isEmpty() ? dir.path() : dir.filePath(relative);
}

QByteArray ProgramFolder::read(const QString &name) const
{
    return qbytearray_from_file(path(name), false);
}

void ProgramFolder::write(const QString &name, const QByteArray &data) const
{
    qbytearray_to_file(path(name), data);
}

void ProgramFolder::setSetting(const QString &key, const QVariant &value) const
{
    // The settings are written back when the object goes out of scope, so each value is on disk
    // before the next run.
    QSettings settings(path(QStringLiteral("zavix.conf")), QSettings::IniFormat);
    settings.setValue(key, value);
}

void ProgramFolder::setState(const QJsonObject &sections) const
{
    // Each key in sections replaces that whole top-level section of the stored state.
    WinSim::setStateDir(path(QStringLiteral("winsim")));
    WinSim::updateState([&sections](QJsonObject &state) {
        for (auto it = sections.constBegin(); it != sections.constEnd(); ++it)
            state.insert(it.key(), it.value());
        return true;
    });
}

QList<QJsonObject> ProgramFolder::journal(const QString &who) const
{
    QList<QJsonObject> entries;
    // A line that is not a JSON object gives an empty entry, which matches no named writer.
    const QList<QByteArray> lines = read(QStringLiteral("winsim/journal.log")).split('\n');
    for (const QByteArray &line : lines) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("who")).toString() == who)
            entries << entry;
    }
    return entries;
}

bool ProgramFolder::waitForLog(const QByteArray &text, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // The log is checked at least once even with a zero timeout, then every 20 ms; 1000 ms gives
    // about fifty reads.
    do {
        if (read(QStringLiteral("log.txt")).contains(text))
            return true;
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

QProcessEnvironment ProgramFolder::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Dropped so the run picks its own scene graph backend under software GL.
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    env.insert(QStringLiteral("ZAVIX_WINSIM_DIR"), path(QStringLiteral("winsim")));
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("xdg")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
    return env;
}
