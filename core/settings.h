#pragma once

#include <QSettings>
#include <QSharedPointer>
#include <QStringList>
#include <QVariant>

#include <mutex>

// The program's one persistent store: an INI file in the program folder named
// after the application ("zavix.conf"). One process-wide instance is shared by
// the GUI thread, the connection thread, the ping threads and worker threads;
// every access through a Settings pointer takes the store's lock, so compound
// operations (read, then write the default back) are atomic. Groups
// (beginGroup) are not available on the shared store: use "group/key" keys.
class Settings : public QSettings
{
    Q_OBJECT
public:
    explicit Settings(const QString &fileName);
    ~Settings() override;

    // Store and paths.
    static Settings *instance();
    static QString fileName();
    static QString appDirFilePath(const QString &name);
    static QString logFilePath();
    static QString oldLocationsPath();
    static QString oldProxiesPath();
    static bool confFileExists();
    // The settings file at start-up, before the store writes it: an empty text when it is
    // missing or was read whole, otherwise what is wrong with it, logged here. A folder in its
    // place is left alone (nothing can be saved); a file that cannot be read is moved aside as
    // "<name>.unreadable" (numbered when that exists). Of a file with something in it that was
    // not read (lines that are no settings, typed values, a torn end, NUL bytes) a copy is kept
    // there and the file is written anew with every value that was read, which stay in use.
    static QString checkFileAtStart();
    bool isEmpty() const;
    static void removeLockFile();
    static void dumpConfig();
    // Whether this store is over the program's own settings file (the
    // process-wide instance, or what findConfig found under the program's own
    // name) rather than a file of an older version or of someone else.
    bool ownsFile() const { return m_ownsFile; }

    // Values.
    QVariant valueOrInit(const QString &key, const QVariant &def);
    QVariant valueOrDefault(const QString &key, const QVariant &def) const;
    static QString encrypt(const QString &text);
    static QString decrypt(const QString &text);
    QString readEncrypted(const QString &key);
    void writeEncrypted(const QString &key, const QString &value);

    // Typed accessors.
    bool fullLog();
    QString lastNotifiedNewsId();
    QString protocol();
    QString blockIPv6();
    QString gateway();
    QString username();
    QString password();

    // Other files and the native store of older versions.
    static Settings *createForFile(const QString &path);
    void copyValuesFrom(const Settings &other);
    // The settings file beside the program at `path`: the program's own file
    // (the application name, or the program's base name while none is set,
    // followed by ".conf") whenever it exists, else the first other "*.conf"
    // in name order except "portable.conf".
    static QSharedPointer<Settings> findConfig(const QString &path);
    // Takes the native store of older versions over into the program's store, once: cleared
    // only once its values are saved here; one that cannot be cleared is remembered (the
    // setting "legacySettingsTakenOver" names it) and never taken over again. Returns what it
    // could not do, for the user (logged here); empty when nothing is left to tell.
    static QString importLegacy();
    // Every key of the source's current group and of the groups below it, as Qt's reader keeps
    // it, into the program's store; credentials enciphered.
    static void importKeys(QSettings &source);

    // Addresses of the service's documents and packages.
    static QStringList apiBaseUrls();
    static QStringList versionUrls();
    static QStringList locationsUrls(bool ike);
    static QStringList newsUrls();
    static QStringList v2rayConfUrls();
    static QString updateFileUrl(bool archive);
    static QStringList v2rayDownloadUrls();
    static QString geoServiceUrl();

    // QSettings' own accessors, taken under the store's lock.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    void setValue(const QString &key, const QVariant &value);
    bool contains(const QString &key) const;
    void remove(const QString &key);
    QStringList allKeys() const;
    QStringList childKeys() const;
    QStringList childGroups() const;
    void clear();
    // Writes the store back now. Judged by what the write itself did (every byte written and
    // flushed, the new file renamed over the old one): true when it was written (or nothing
    // needed writing), false when the changes are not saved.
    bool sync();
    // The outcome of the last write-back: NoError when it was written, AccessError
    // when changes are not saved. Unlike QSettings::status(), which keeps the first error of
    // the object's life, of a read as well, this tells of the last write only.
    QSettings::Status status() const;

protected:
    bool event(QEvent *event) override;

private:
    using QSettings::beginGroup;
    using QSettings::endGroup;
    using QSettings::group;

    // Key of the cipher for stored values: the built-in value unless the
    // setting "cipherKey" gives another one.
    static quint64 cipherKey();
    void restrictFileToOwner();

    mutable std::recursive_mutex lock;
    bool fileRestricted = false;
    bool m_ownsFile = false;
    // The process-wide instance: destroyed at exit, when the log is gone, so its last
    // write-back is not logged.
    bool processWide = false;
    // Changes not written back yet. Without any, nothing is created.
    bool pendingWrite = false;
    bool lastWriteFailed = false;
    // What the last failed write-back met ("cannot be written (No space left on device)").
    QString lastWriteFailure;
    // A write back that failed has been logged: the next ones are not, until one succeeds.
    bool writeFailureLogged = false;
    // Runs one of Qt's write-backs (under the lock) and judges it.
    template<typename QtWrite> bool writeBack(QtWrite qtWrite, bool tell);
    // Replaces the file by one holding `values`, as the store's writer writes it.
    bool rewriteFile(const QSettings::SettingsMap &values, QString *error);
};
