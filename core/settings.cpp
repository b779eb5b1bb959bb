#include "core/settings.h"

#include "core/constants.h"
#include "core/credentialcipher.h"
#include "core/fileutils.h"
#include "core/settingsformat.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <QtCore/private/qobject_p.h>
#include <QtCore/private/qsettings_p.h>

#include <atomic>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The built-in key of stored values, kept as two halves. Stored files written
// with it stay readable; a "cipherKey" setting (decimal or 0x-hex) replaces it.
const quint32 kBuiltInKeyHigh = 0x7c3a91e5u;
const quint32 kBuiltInKeyLow = 0x2b6d0f48u;

const QString kCipherKeySetting = QStringLiteral("cipherKey");

// Keys whose values never reach the log, not even enciphered.
bool isSecretKey(const QString &key)
{
    return key == QLatin1String("username") || key == QLatin1String("password")
        || key == kCipherKeySetting;
}

QString appDir()
{
    return QCoreApplication::applicationDirPath();
}

// QSettings tells the first error of its whole life; the store judges each write by its own
// outcome, so it clears that status before each write. The status is kept by Qt's private
// class (headers of the same Qt build), reached the way a class derived from it may. Left out
// of the undefined-behaviour sanitizer's type check, which needs type information that Qt does
// not export for its private classes.
struct StatusOfSettings : QSettingsPrivate
{
    __attribute__((no_sanitize("vptr"))) static void clear(QObjectData *d)
    {
        static_cast<QSettingsPrivate *>(d)->*(&StatusOfSettings::status) = QSettings::NoError;
    }
};

// Keys as Qt's reader keeps them. QSettings' own accessors normalise a key first (a leading or
// trailing "/" dropped, "//" made one), which reaches another key, or none, for keys a settings
// file can hold: "%2Fx" in [General] is "/x", "\b" in [a] is "a//b", "k%2F" is "k/", and a line
// "=1" has an empty key. allKeys() lists them as kept; these read and write them so.
struct KeptKeys
{
    __attribute__((no_sanitize("vptr"))) static QVariant get(
        QSettings &settings, const QString &key)
    {
        QVariant value;
        static_cast<QSettingsPrivate *>(QObjectPrivate::get(&settings))->get(key, &value);
        return value;
    }
    __attribute__((no_sanitize("vptr"))) static void set(
        QSettings &settings, const QString &key, const QVariant &value)
    {
        static_cast<QSettingsPrivate *>(QObjectPrivate::get(&settings))->set(key, value);
    }
};

// The setting that names the native store of older versions whose values this file holds,
// while that store still holds them.
const QString kTakenOverSetting = QStringLiteral("legacySettingsTakenOver");

// Why a write-back of the file at `path` failed: Qt says only that it failed. Its steps are
// tried again, and the first that fails names the cause; empty when none does.
// - The file opened for writing, or a file made beside it (Qt's check, then its lock file).
// - Its save file, a new file with something in it, made beside the file a link at `path` leads
//   to (Qt follows links: a link into a missing folder fails here).
// - The save file renamed over the file: in a sticky folder (as /tmp) only the file's owner, the
//   folder's or root may replace it (EPERM).
QString whyNotWritable(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return file.errorString();
    }
    QString error;
    {
        QTemporaryFile beside(path);
        if (!beside.open())
            return beside.errorString();
        if (!writeWhole(beside, QByteArrayLiteral("x"), &error))
            return error;
    }
    // Bounded, as the system bounds a chain of links.
    QString target = path;
    for (int depth = 0; depth < 40 && QFileInfo(target).isSymLink(); ++depth)
        target = QFileInfo(target).symLinkTarget();
    const QString onTarget = target == path ? QString() : target + QStringLiteral(": ");
    QTemporaryFile saveFile(target);
    if (!saveFile.open())
        return onTarget + saveFile.errorString();
    if (!writeWhole(saveFile, QByteArrayLiteral("x"), &error))
        return onTarget + error;
    const QFileInfo file(target);
    const QString folder = file.absolutePath();
    struct stat folderStatus;
    if (::geteuid() != 0 && file.exists()
        && ::stat(QFile::encodeName(folder).constData(), &folderStatus) == 0
        && (folderStatus.st_mode & S_ISVTX) != 0) {
        // The save file is this process's own: its owner is the one the system compares.
        const uint self = QFileInfo(saveFile.fileName()).ownerId();
        if (file.ownerId() != self && folderStatus.st_uid != self)
            return onTarget
                + QStringLiteral("%1: the folder %2 lets only the file's owner replace it")
                      .arg(qt_error_string(EPERM), folder);
    }
    return QString();
}

} // namespace

Settings::Settings(const QString &fileName)
    : QSettings(fileName, SettingsFormat::format())
{ }

Settings::~Settings()
{
    // Written back here rather than by the base class, so that the write is judged.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (pendingWrite)
        writeBack([this] { QSettings::sync(); }, !processWide);
}

Settings *Settings::instance()
{
    static Settings store(Settings::fileName());
    // Qt writes the store back from events delivered to its thread: keep it in
    // the main thread even when a worker happens to ask for it first.
    static const bool inMainThread = [] {
        if (QCoreApplication::instance())
            store.moveToThread(QCoreApplication::instance()->thread());
        return true;
    }();
    Q_UNUSED(inMainThread)
    static std::atomic<bool> restricted { false };
    if (!restricted.exchange(true)) {
        std::lock_guard<std::recursive_mutex> guard(store.lock);
        store.m_ownsFile = true;
        store.processWide = true;
        store.restrictFileToOwner();
    }
    return &store;
}

QString Settings::fileName()
{
    return appDir() + QLatin1Char('/') + QCoreApplication::applicationName()
        + QStringLiteral(".conf");
}

QString Settings::appDirFilePath(const QString &name)
{
    return appDir() + QLatin1Char('/') + name;
}

QString Settings::logFilePath()
{
    return appDir() + QStringLiteral("/log.txt");
}

QString Settings::oldLocationsPath()
{
    return appDirFilePath(QStringLiteral("locations.old"));
}

QString Settings::oldProxiesPath()
{
    return appDirFilePath(QStringLiteral("proxys.old"));
}

bool Settings::confFileExists()
{
    const QString path = fileName();
    const bool exists = QFileInfo::exists(path);
    if (!exists)
        qDebug().noquote() << "- conf file not exist: " << path;
    return exists;
}

QString Settings::checkFileAtStart()
{
    Settings *store = instance();
    const QString path = fileName();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return QString();
    if (info.isDir()) {
        const QString text
            = QStringLiteral("The settings file %1 is a folder: the settings cannot be saved.")
                  .arg(path);
        qCritical().noquote() << text;
        return text;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Nothing of it is known: it goes aside whole, and the store starts anew.
        QString text = QStringLiteral("The settings file %1 cannot be read (%2)")
                           .arg(path, file.errorString());
        QString keptAs = path + QStringLiteral(".unreadable");
        for (int n = 1; QFileInfo::exists(keptAs) || QFileInfo(keptAs).isSymLink(); ++n)
            keptAs = path + QStringLiteral(".unreadable-%1").arg(n);
        if (file.rename(keptAs))
            text += QStringLiteral(": it is kept as %1, and settings are saved anew.").arg(keptAs);
        else
            text
                += QStringLiteral(": it could not be moved aside (%1), and settings are not saved.")
                       .arg(file.errorString());
        qCritical().noquote() << text;
        return text;
    }
    // The same reading of the same bytes as the store's.
    const QByteArray content = file.readAll();
    file.close();
    const SettingsFormat::Reading reading = SettingsFormat::read(content);
    if (reading.whole())
        return QString();

    // Something in it was not read (lines that are no settings, a torn end, NUL bytes): a copy
    // keeps the file as it was found, and the file is written anew with every value that was
    // read, which the store goes on with.
    QString text = QStringLiteral("The settings file %1 ").arg(path)
        + (reading.nothingRead() ? QStringLiteral("holds no setting that can be read")
                                 : reading.whatWasNotRead());
    QString error;
    const QString keptAs = SettingsFormat::keepCopy(path, content, &error);
    if (keptAs.isEmpty()) {
        text += QStringLiteral(": no copy of it could be kept (%1), so it is left as it is, and "
                               "what could be read of it is used but not saved.")
                    .arg(error);
    } else if (!store->rewriteFile(reading.values, &error)) {
        text += QStringLiteral(": a copy is kept as %1, but the file could not be written anew "
                               "(%2); what could be read of it is used.")
                    .arg(keptAs, error);
    } else if (reading.nothingRead()) {
        text += QStringLiteral(": it is kept as %1, and settings are saved anew.").arg(keptAs);
    } else {
        text += QStringLiteral(": a copy is kept as %1, and every value that could be read is "
                               "used and saved.")
                    .arg(keptAs);
    }
    qCritical().noquote() << text;
    return text;
}

bool Settings::rewriteFile(const QSettings::SettingsMap &values, QString *error)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Under Qt's lock of the file, as every write-back of a store is.
    QLockFile fileLock(QSettings::fileName() + QStringLiteral(".lock"));
    fileLock.lock();
    QSaveFile out(QSettings::fileName());
    const QByteArray text = SettingsFormat::write(values);
    // Written through before the commit, which would not see a buffer that could not be
    // written; a save file not committed is removed with the object.
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    if (!writeWhole(out, text, error))
        return false;
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

bool Settings::isEmpty() const
{
    return allKeys().isEmpty();
}

void Settings::removeLockFile()
{
    instance();
    QFile lockFile(fileName() + QStringLiteral(".lock"));
    if (lockFile.exists() && !lockFile.remove())
        qWarning().noquote() << Q_FUNC_INFO << "lock file not deleted"
                             << QStringLiteral("(%1)").arg(lockFile.errorString());
}

void Settings::dumpConfig()
{
    Settings *store = instance();
    qDebug().noquote() << "=============== config ==================";
    const QStringList keys = store->allKeys();
    for (const QString &key : keys) {
        if (isSecretKey(key))
            continue;
        qDebug().noquote() << key + QLatin1Char(':')
                           << store->valueOrInit(key, QVariant()).toString();
    }
    qDebug().noquote() << "=================================";
}

QVariant Settings::valueOrInit(const QString &key, const QVariant &def)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (QSettings::contains(key))
        return QSettings::value(key);
    if (def.isValid())
        setValue(key, def);
    return def;
}

QVariant Settings::valueOrDefault(const QString &key, const QVariant &def) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (QSettings::contains(key))
        return QSettings::value(key);
    return def;
}

quint64 Settings::cipherKey()
{
    const quint64 builtIn = (quint64(kBuiltInKeyHigh) << 32) | quint64(kBuiltInKeyLow);
    const QVariant configured = instance()->valueOrDefault(kCipherKeySetting, QVariant());
    if (!configured.isValid())
        return builtIn;
    bool ok = false;
    const quint64 key = configured.toString().trimmed().toULongLong(&ok, 0);
    if (ok)
        return key;
    static std::atomic<bool> warned { false };
    if (!warned.exchange(true))
        qWarning().noquote() << "The setting" << kCipherKeySetting
                             << "is not a number; the built-in key is used.";
    return builtIn;
}

QString Settings::encrypt(const QString &text)
{
    CredentialCipher cipher(cipherKey());
    cipher.setCompressionMode(CredentialCipher::CompressionMode_Always);
    cipher.setIntegrityMode(CredentialCipher::IntegrityMode_Hash);
    return cipher.encryptToString(text);
}

QString Settings::decrypt(const QString &text)
{
    CredentialCipher cipher(cipherKey());
    cipher.setCompressionMode(CredentialCipher::CompressionMode_Always);
    cipher.setIntegrityMode(CredentialCipher::IntegrityMode_Hash);
    return cipher.decryptToString(text);
}

QString Settings::readEncrypted(const QString &key)
{
    return decrypt(valueOrInit(key, QVariant()).toString());
}

void Settings::writeEncrypted(const QString &key, const QString &value)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (readEncrypted(key) == value)
        return;
    setValue(key, encrypt(value));
}

bool Settings::fullLog()
{
    return valueOrInit(QStringLiteral("FullLog"), true).toBool();
}

QString Settings::lastNotifiedNewsId()
{
    return valueOrInit(QStringLiteral("lastNotifiedNewsId"), QStringLiteral("0")).toString();
}

QString Settings::protocol()
{
    return valueOrInit(QStringLiteral("Protocol"), QString(QLatin1String(""))).toString();
}

QString Settings::blockIPv6()
{
    return valueOrInit(QStringLiteral("blockIPv6"), QStringLiteral("false")).toString();
}

QString Settings::gateway()
{
    return valueOrInit(QStringLiteral("gateway"), QString(QLatin1String(""))).toString();
}

QString Settings::username()
{
    return readEncrypted(QStringLiteral("username"));
}

QString Settings::password()
{
    return readEncrypted(QStringLiteral("password"));
}

Settings *Settings::createForFile(const QString &path)
{
    return new Settings(path);
}

void Settings::copyValuesFrom(const Settings &other)
{
    qDebug().noquote() << Q_FUNC_INFO << QSettings::fileName() << " << "
                       << other.QSettings::fileName();
    std::lock_guard<std::recursive_mutex> guard(lock);
    const QStringList keys = other.allKeys();
    for (const QString &key : keys) {
        const QVariant v = other.valueOrDefault(key, QVariant());
        if (isSecretKey(key))
            qDebug().noquote() << key << "/"
                               << "(value not logged)";
        else
            qDebug().noquote() << key << "/" << v;
        setValue(key, v);
    }
    sync();
}

QSharedPointer<Settings> Settings::findConfig(const QString &path)
{
    const QFileInfo program(path);
    const QDir folder = program.absoluteDir();
    qDebug().noquote() << "find config: " << folder.absolutePath();
    // The program's own file wins: another ".conf" beside the program may
    // belong to anything (an OpenVPN profile, say), and a store over it
    // would rewrite it as INI.
    const QString appName = QCoreApplication::applicationName();
    const QString ownName
        = (appName.isEmpty() ? program.completeBaseName() : appName) + QStringLiteral(".conf");
    if (QFileInfo(folder.absoluteFilePath(ownName)).isFile()) {
        QSharedPointer<Settings> own(new Settings(folder.absoluteFilePath(ownName)));
        own->m_ownsFile = true;
        return own;
    }
    // Sorted by name so that "the first file" is the same on every file system.
    const QStringList names = folder.entryList(
        { QStringLiteral("*.conf") }, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (name.toLower() == QLatin1String("portable.conf"))
            continue;
        return QSharedPointer<Settings>(new Settings(folder.absoluteFilePath(name)));
    }
    return QSharedPointer<Settings>();
}

QString Settings::importLegacy()
{
    QSettings native(QSettings::NativeFormat, QSettings::UserScope,
        QCoreApplication::organizationName(), QCoreApplication::applicationName());
    // The user's own store only, the one that is cleared: Qt would add the values of stores for
    // the whole organisation or system, which are never cleared, at every start.
    native.setFallbacksEnabled(false);
    const QString where = native.fileName();
    // Where the native store is a file, it is Qt's INI text, which Qt reads (section by section,
    // once a key is asked for): one with a typed data stream anywhere in it (which Qt's reader
    // would decode), whatever else is wrong with it, is left alone.
    QFile file(where);
    if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly)
        && SettingsFormat::read(file.readAll()).holdsTypedValue) {
        qWarning().noquote() << "the settings of an older version in" << where
                             << "hold a damaged value: they are not taken over";
        return QString();
    }
    Settings *store = instance();
    const bool takenOverBefore
        = store->valueOrDefault(kTakenOverSetting, QString()).toString() == where;
    if (native.allKeys().isEmpty()) {
        // Cleared since (by hand, or by an earlier start): nothing is left to remember.
        if (takenOverBefore) {
            store->remove(kTakenOverSetting);
            store->sync();
        }
        return QString();
    }
    if (!takenOverBefore) {
        importKeys(native);
        // Saved with the values: once they are on disk, the store there is never taken over
        // again, cleared or not (it would undo every later choice and sign-in).
        store->setValue(kTakenOverSetting, where);
        if (!store->sync()) {
            // Nothing is lost: the values stay there for the next start, and are in use (and
            // saved with the next write that succeeds, the record with them).
            std::lock_guard<std::recursive_mutex> guard(store->lock);
            const QString text
                = QStringLiteral("The settings of an older version in %1 are in use but could "
                                 "not be saved: %2 %3. They are left there and taken over again "
                                 "at the next start.")
                      .arg(where, store->QSettings::fileName(), store->lastWriteFailure);
            qCritical().noquote() << text;
            return text;
        }
        qDebug().noquote() << "the settings of an older version in" << where << "are taken over";
    }
    // Qt keeps the first error of the object's life (an empty organisation name is one):
    // cleared, its status tells of this write alone.
    StatusOfSettings::clear(QObjectPrivate::get(&native));
    native.clear();
    native.sync();
    if (native.status() != QSettings::NoError) {
        const QString cause = whyNotWritable(where);
        const QString why = cause.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(cause);
        if (takenOverBefore) {
            const QString text = QStringLiteral("the settings of an older version in %1, taken "
                                                "over before, still cannot be removed there%2")
                                     .arg(where, why);
            qWarning().noquote() << text;
            return QString();
        }
        const QString text = QStringLiteral("The settings of an older version in %1 are taken "
                                            "over, but they cannot be removed there%2: they are "
                                            "not taken over again.")
                                 .arg(where, why);
        qWarning().noquote() << text;
        return text;
    }
    store->remove(kTakenOverSetting);
    store->sync();
    return QString();
}

void Settings::importKeys(QSettings &source)
{
    // A flat walk over every key, whatever its shape: a walk through the groups does not reach
    // a key that begins with "/" or holds "//" (its group has no name, and entering that group
    // enters nothing), and the accessors would read another key for it, or none. The shared
    // store takes full keys instead of following the source's current group, so that other
    // threads are never redirected.
    const QString prefix = source.group();
    Settings *store = instance();
    std::lock_guard<std::recursive_mutex> guard(store->lock);
    const QStringList keys = source.allKeys();
    for (const QString &relative : keys) {
        const QString key = prefix.isEmpty() ? relative : prefix + QLatin1Char('/') + relative;
        const QString name = key.section(QLatin1Char('/'), -1);
        // Only the program's own file may choose the cipher key.
        if (name == kCipherKeySetting)
            continue;
        QVariant value = KeptKeys::get(source, key);
        if (name == QLatin1String("username") || name == QLatin1String("password")) {
            // Plain text in older versions: stored enciphered, and not again when the stored
            // value is the same.
            if (decrypt(KeptKeys::get(*store, key).toString()) == value.toString())
                continue;
            value = encrypt(value.toString());
        }
        store->pendingWrite = true;
        KeptKeys::set(*store, key, value);
    }
}

QStringList Settings::apiBaseUrls()
{
    const bool alternative
        = instance()->valueOrInit(QStringLiteral("useAlternativeAPIServer"), QVariant()).toBool();
    const QString bucket = QStringLiteral("https://") + ServiceHosts::mirrorStorage
        + QLatin1Char('/') + ServiceHosts::mirrorBucket;
    if (!alternative)
        return { QStringLiteral("https://") + ServiceHosts::api + QStringLiteral("/api"),
            bucket + QStringLiteral("/api") };
    return { QStringLiteral("http://") + ServiceHosts::ipAddress + QStringLiteral("/api"),
        QStringLiteral("https://") + ServiceHosts::secondStorage,
        bucket + QStringLiteral("/china") };
}

static QStringList documentUrls(const QString &document)
{
    QStringList urls;
    const QStringList bases = Settings::apiBaseUrls();
    for (const QString &base : bases)
        urls << base + QLatin1Char('/') + document;
    return urls;
}

QStringList Settings::versionUrls()
{
    return documentUrls(QStringLiteral("version.json"));
}

QStringList Settings::locationsUrls(bool ike)
{
    return documentUrls(
        ike ? QStringLiteral("ike-winmac.json") : QStringLiteral("locations-desktop.json"));
}

QStringList Settings::newsUrls()
{
    return documentUrls(QStringLiteral("latest-news.json"));
}

QStringList Settings::v2rayConfUrls()
{
    return documentUrls(QStringLiteral("v2rayconf.json"));
}

QString Settings::updateFileUrl(bool archive)
{
    const bool alternative
        = instance()->valueOrInit(QStringLiteral("useAlternativeAPIServer"), QVariant()).toBool();
    const QString host = alternative ? QStringLiteral("http://") + ServiceHosts::ipAddress
                                     : QStringLiteral("https://") + ServiceHosts::api;
    return host + QStringLiteral("/mirror/")
        + (archive ? QStringLiteral("zavix-update.zip") : QStringLiteral("zavix-setup.exe"));
}

QStringList Settings::v2rayDownloadUrls()
{
    return { (
        QStringLiteral("https://") + ServiceHosts::api + QStringLiteral("/mirror/v2ray-%1.zip"))
                 .arg(QStringLiteral("win")) };
}

QString Settings::geoServiceUrl()
{
    return QStringLiteral("https://") + ServiceHosts::geo + QStringLiteral("/geo/");
}

QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return QSettings::value(key, defaultValue);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    pendingWrite = true;
    QSettings::setValue(key, value);
}

bool Settings::contains(const QString &key) const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return QSettings::contains(key);
}

void Settings::remove(const QString &key)
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    pendingWrite = true;
    QSettings::remove(key);
}

QStringList Settings::allKeys() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return QSettings::allKeys();
}

QStringList Settings::childKeys() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return QSettings::childKeys();
}

QStringList Settings::childGroups() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return QSettings::childGroups();
}

void Settings::clear()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    pendingWrite = true;
    QSettings::clear();
}

bool Settings::sync()
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return writeBack([this] { QSettings::sync(); }, true);
}

QSettings::Status Settings::status() const
{
    std::lock_guard<std::recursive_mutex> guard(lock);
    return lastWriteFailed ? QSettings::AccessError : QSettings::NoError;
}

template<typename QtWrite> bool Settings::writeBack(QtWrite qtWrite, bool tell)
{
    restrictFileToOwner();
    const bool wanted = pendingWrite;
    // Qt keeps the first error of the object's life, of a read as well: cleared, its status
    // tells of this write alone. Qt reports an error when the file could not be opened for
    // writing, its lock file or save file made, the text written whole (SettingsFormat's writer
    // checks it), or the save file renamed over the file. A failed write stays pending and is
    // tried again.
    StatusOfSettings::clear(d_ptr.data());
    SettingsFormat::takeWriteFailure();
    qtWrite();
    const QString writerFailure = SettingsFormat::takeWriteFailure();
    lastWriteFailed = wanted && QSettings::status() != QSettings::NoError;
    pendingWrite = lastWriteFailed;
    if (!tell)
        return !lastWriteFailed;
    if (!lastWriteFailed) {
        writeFailureLogged = false;
    } else if (!writeFailureLogged) {
        writeFailureLogged = true;
        QString why = writerFailure;
        if (why.isEmpty()) {
            const QString cause = whyNotWritable(QSettings::fileName());
            why = cause.isEmpty() ? QStringLiteral("cannot be written")
                                  : QStringLiteral("cannot be written (%1)").arg(cause);
        }
        lastWriteFailure = why;
        qCritical().noquote() << "settings not saved:" << QSettings::fileName() << why;
    }
    return !lastWriteFailed;
}

bool Settings::event(QEvent *event)
{
    // QSettings writes itself back from a posted event in its own thread; that
    // write must not overlap another thread's access.
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    bool handled = false;
    writeBack([&] { handled = QSettings::event(event); }, true);
    return handled;
}

void Settings::restrictFileToOwner()
{
    // The program's file holds the enciphered credentials: it is kept readable
    // by its owner only, and so is any file a store creates. Called just
    // before Qt writes the file back; Qt rewrites an existing file keeping its
    // permissions. Someone else's file keeps the permissions it has, and a
    // store that has nothing to write creates no file.
    if (fileRestricted)
        return;
    const QString path = QSettings::fileName();
    QFile file(path);
    // A folder in the file's place is reported at start-up, and left as it is.
    if (QFileInfo(path).isDir())
        return;
    if (!file.exists()) {
        if (!pendingWrite || !QFileInfo(path).absoluteDir().exists())
            return;
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.close();
    } else if (!m_ownsFile) {
        return;
    }
    fileRestricted = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser);
}
