// The settings store: default write-back, enciphered values, the file's
// permissions, address lists, the dump and copy (no credentials in the log),
// finding and importing older settings (the native store of older versions over
// two starts, taken over once), use from many threads at once, and write-backs
// that fail (a full disk, each refusal with its cause), that meet another
// writer, or replace a file with text that was not read (a copy is kept first);
// the start with a file a person edited or a disk damaged.

#include "core/settings.h"
#include "core/settingsformat.h"
#include "filesizelimit.h"
#include "smallfilesystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSaveFile>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by main() before any thread exists: whether this process has mounts of its own.
bool ownMounts = false;

QStringList g_messages;

void collectMessages(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages << message;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

// The copies of the program's settings file kept aside, by name.
QStringList keptCopies()
{
    const QFileInfo file(Settings::fileName());
    return file.dir().entryList({ file.fileName() + QStringLiteral(".unreadable*") },
        QDir::Files | QDir::Hidden, QDir::Name);
}

void removeKeptCopies()
{
    const QFileInfo file(Settings::fileName());
    for (const QString &name : keptCopies())
        QFile::remove(file.dir().filePath(name));
}

// What the file holds, as the store reads it.
QSettings::SettingsMap valuesOnDisk(const QString &path)
{
    return SettingsFormat::read(fileBytes(path)).values;
}

int countMessages(const QString &start)
{
    int count = 0;
    for (const QString &message : qAsConst(g_messages))
        count += message.startsWith(start) ? 1 : 0;
    return count;
}

// The switches of this program's other roles (see main()).
const char startSwitch[] = "--start-as-the-program";
const char saveSwitch[] = "--save-settings-file";
const uint nobody = 65534;

// A copy of this test program in `folder`, named as the program ("zavix"): run, it finds its
// settings file there, as the program does in its own folder. Empty when it cannot be made.
QString harnessIn(const QString &folder)
{
    const QString copy = folder + QStringLiteral("/zavix");
    return QFile::copy(QCoreApplication::applicationFilePath(), copy) ? copy : QString();
}

struct HarnessRun
{
    int exitCode = -1;
    QByteArray output; // what it told
    QByteArray log; // its log lines
};

// Runs the copy `program` with `arguments`, as user nobody when `asNobody`.
HarnessRun runHarness(const QString &program, const QStringList &arguments, bool asNobody)
{
    QProcess process;
    if (asNobody)
        process.start(QStringLiteral("/usr/bin/setpriv"),
            QStringList { QStringLiteral("--reuid=%1").arg(nobody),
                QStringLiteral("--regid=%1").arg(nobody), "--clear-groups", program }
                + arguments);
    else
        process.start(program, arguments);
    HarnessRun run;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
    } else {
        run.exitCode = process.exitCode();
    }
    run.output = process.readAllStandardOutput();
    run.log = process.readAllStandardError();
    return run;
}

bool giveTo(const QString &path, uint user)
{
    return ::chown(QFile::encodeName(path).constData(), user, user) == 0;
}

// A folder others may enter and read.
bool openToOthers(const QString &path)
{
    return QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther);
}

const QString takenOverKey = QStringLiteral("legacySettingsTakenOver");
const QString theNativeStore = QStringLiteral("(the native store)");

// The settings file at `path` as the program reads it, values as text, credentials deciphered,
// and the record of a store taken over that names `native` as theNativeStore.
QVariantMap settingsAsText(const QString &path, const QString &native)
{
    QVariantMap values;
    const QSettings::SettingsMap onDisk = valuesOnDisk(path);
    for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it) {
        QString text = it.value().toString();
        const QString name = it.key().section(QLatin1Char('/'), -1);
        if (name == QLatin1String("username") || name == QLatin1String("password"))
            text = Settings::decrypt(text);
        if (it.key() == takenOverKey && text == native)
            text = theNativeStore;
        values.insert(it.key(), text);
    }
    return values;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void valueOrInitWritesDefaultBack();
    void typedAccessors();
    void encryptedValues();
    void fileReadableByOwnerOnly();
    void foreignFilesKeepTheirPermissions();
    void addressLists();
    void dumpConfigHidesCredentials();
    void copyValuesFromOlderFile();
    void findConfig();
    void removeLockFile();
    void importLegacyNativeStore();
    void importLegacyLeavesTypedValuesAlone_data();
    void importLegacyLeavesTypedValuesAlone();
    void olderSettingsTakenOverOnce_data();
    void olderSettingsTakenOverOnce();
    void cipherKeySetting();
    void sharedByManyThreads();
    void writeBackOnAFullDisk_data();
    void writeBackOnAFullDisk();
    void writesJudgedByTheirOwnResult();
    void writeKeepsACopyOfWhatWasNotRead_data();
    void writeKeepsACopyOfWhatWasNotRead();
    void noCopyNoWrite_data();
    void noCopyNoWrite();
    void twoProcessesWriteOneFile();
    void startKeepsEveryValueThatReads_data();
    void startKeepsEveryValueThatReads();
    void startCopyKeptButNotWrittenAnew();
    void handEditedKeysSavedAgainAndAgain_data();
    void handEditedKeysSavedAgainAndAgain();
    void immutableFileNamesTheCause();
    void refusedWriteNamesTheCause_data();
    void refusedWriteNamesTheCause();

private:
    Settings *store = nullptr;
    QTemporaryDir tmp;
};

void TestSettings::initTestCase()
{
    QVERIFY(tmp.isValid());
    QCoreApplication::setApplicationName(QStringLiteral("tst_settings"));
    // A fresh file for every run; removed before the store first reads it.
    QFile::remove(Settings::fileName());
    QFile::remove(Settings::fileName() + QStringLiteral(".lock"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.filePath("native"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, tmp.filePath("native"));
    store = Settings::instance();
    QVERIFY(!Settings::confFileExists());
    QCOMPARE(Settings::fileName(),
        QCoreApplication::applicationDirPath() + QStringLiteral("/tst_settings.conf"));
}

void TestSettings::init()
{
    store->clear();
    store->sync();
    QVERIFY(store->isEmpty());
}

void TestSettings::valueOrInitWritesDefaultBack()
{
    QCOMPARE(store->valueOrDefault("Protocol", QString()).toString(), QString());
    QVERIFY(!store->contains("Protocol"));
    QCOMPARE(store->valueOrInit("Protocol", QStringLiteral("")).toString(), QString());
    QVERIFY(store->contains("Protocol"));

    QVERIFY(!store->valueOrInit("noDefault", QVariant()).isValid());
    QVERIFY(!store->contains("noDefault"));

    store->setValue("stored", 7);
    QCOMPARE(store->valueOrInit("stored", 1).toInt(), 7);
    QCOMPARE(store->valueOrDefault("stored", 1).toInt(), 7);

    store->sync();
    const QByteArray file = fileBytes(Settings::fileName());
    QVERIFY(file.contains("Protocol="));
    QVERIFY(!file.contains("noDefault"));
}

void TestSettings::typedAccessors()
{
    QCOMPARE(store->fullLog(), true);
    QCOMPARE(store->blockIPv6(), QStringLiteral("false"));
    QCOMPARE(store->lastNotifiedNewsId(), QStringLiteral("0"));
    QCOMPARE(store->gateway(), QString());
    QCOMPARE(store->protocol(), QString());
    for (const char *key : { "FullLog", "blockIPv6", "lastNotifiedNewsId", "gateway", "Protocol" })
        QVERIFY2(store->contains(key), key);
    // Credentials are read without writing anything back.
    QCOMPARE(store->username(), QString());
    QCOMPARE(store->password(), QString());
    QVERIFY(!store->contains("username") && !store->contains("password"));

    store->setValue("FullLog", false);
    QCOMPARE(store->fullLog(), false);
}

void TestSettings::encryptedValues()
{
    store->writeEncrypted("username", QStringLiteral("alice"));
    store->writeEncrypted("password", QStringLiteral("s3cret pässword"));
    QCOMPARE(store->username(), QStringLiteral("alice"));
    QCOMPARE(store->password(), QStringLiteral("s3cret pässword"));
    const QString stored = store->value("password").toString();
    QVERIFY(QByteArray::fromBase64(stored.toLatin1()).startsWith("\x03\x05"));

    store->sync();
    const QByteArray before = fileBytes(Settings::fileName());
    QVERIFY(!before.contains("alice"));
    QVERIFY(!before.contains("s3cret"));

    // The same value again: not re-enciphered, the file stays as it was.
    store->writeEncrypted("password", QStringLiteral("s3cret pässword"));
    store->sync();
    QCOMPARE(fileBytes(Settings::fileName()), before);
    QCOMPARE(store->value("password").toString(), stored);

    // An empty value for a missing key writes nothing.
    store->writeEncrypted("openvpnrun_eventname", QString());
    QVERIFY(!store->contains("openvpnrun_eventname"));

    // A damaged stored value reads as empty.
    store->setValue("username", QStringLiteral("AwUAAAAA"));
    QCOMPARE(store->username(), QString());
}

void TestSettings::fileReadableByOwnerOnly()
{
    store->setValue("x", 1);
    store->sync();
    const QFileDevice::Permissions p = QFile::permissions(Settings::fileName());
    QVERIFY(p & QFileDevice::ReadOwner);
    QVERIFY(p & QFileDevice::WriteOwner);
    QVERIFY(!(p
        & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
            | QFileDevice::WriteOther)));

    // A file that a store creates is also created owner-only.
    const QString other = tmp.filePath("created.conf");
    {
        Settings s(other);
        s.setValue("a", 1);
    }
    QVERIFY(!(QFile::permissions(other) & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
}

void TestSettings::foreignFilesKeepTheirPermissions()
{
    const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup
        | QFileDevice::ReadOther;

    // An older settings file that is read, and one that is written to.
    const QString read = tmp.filePath("older-read.conf");
    const QString written = tmp.filePath("older-written.conf");
    for (const QString &path : { read, written }) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\nx=1\n");
        f.close();
        QVERIFY(f.setPermissions(shared));
    }
    {
        QScopedPointer<Settings> older(Settings::createForFile(read));
        QCOMPARE(older->valueOrDefault("x", 0).toInt(), 1);
        QVERIFY(!older->ownsFile());
    }
    {
        QScopedPointer<Settings> older(Settings::createForFile(written));
        older->setValue("y", 2);
        older->sync();
        older->setValue("z", 3);
    }
    QCOMPARE(QFile::permissions(read), shared);
    QCOMPARE(QFile::permissions(written), shared);
    QVERIFY(fileBytes(written).contains("z=3"));

    // A look at a file that is not there leaves none behind.
    const QString missing = tmp.filePath("missing.conf");
    {
        QScopedPointer<Settings> look(Settings::createForFile(missing));
        QVERIFY(!look->valueOrInit("x", QVariant()).isValid());
        QVERIFY(!look->contains("x"));
        look->sync();
    }
    QVERIFY(!QFile::exists(missing));
}

void TestSettings::addressLists()
{
    QStringList urls = Settings::versionUrls();
    QCOMPARE(urls.size(), 2);
    for (const QString &u : urls) {
        QVERIFY(u.startsWith(QStringLiteral("https://")));
        QVERIFY(u.endsWith(QStringLiteral("/version.json")));
    }
    QVERIFY(urls[0].endsWith(QStringLiteral("/api/version.json")));
    QVERIFY(urls[1].endsWith(QStringLiteral("/api/version.json")));
    QVERIFY(!store->contains("useAlternativeAPIServer")); // read without write-back
    QVERIFY(Settings::updateFileUrl(true).startsWith(QStringLiteral("https://")));

    store->setValue("useAlternativeAPIServer", true);
    urls = Settings::versionUrls();
    QCOMPARE(urls.size(), 3);
    QVERIFY(urls[0].startsWith(QStringLiteral("http://")));
    QVERIFY(urls[0].endsWith(QStringLiteral("/api/version.json")));
    QVERIFY(urls[2].endsWith(QStringLiteral("/china/version.json")));
    QVERIFY(Settings::updateFileUrl(true).startsWith(QStringLiteral("http://")));
    QVERIFY(Settings::updateFileUrl(true).endsWith(QStringLiteral("/mirror/zavix-update.zip")));
    QVERIFY(Settings::updateFileUrl(false).endsWith(QStringLiteral("/mirror/zavix-setup.exe")));

    QVERIFY(Settings::locationsUrls(true).first().endsWith(QStringLiteral("/ike-winmac.json")));
    QVERIFY(
        Settings::locationsUrls(false).first().endsWith(QStringLiteral("/locations-desktop.json")));
    QVERIFY(Settings::newsUrls().first().endsWith(QStringLiteral("/latest-news.json")));
    QVERIFY(Settings::v2rayConfUrls().first().endsWith(QStringLiteral("/v2rayconf.json")));
    QCOMPARE(Settings::v2rayDownloadUrls().size(), 1);
    QVERIFY(Settings::v2rayDownloadUrls().first().startsWith(QStringLiteral("https://")));
    QVERIFY(
        Settings::v2rayDownloadUrls().first().endsWith(QStringLiteral("/mirror/v2ray-win.zip")));
    QVERIFY(Settings::geoServiceUrl().startsWith(QStringLiteral("https://")));
    QVERIFY(Settings::geoServiceUrl().endsWith(QStringLiteral("/geo/")));
    QCOMPARE(Settings::logFilePath(), QCoreApplication::applicationDirPath() + "/log.txt");
    QCOMPARE(
        Settings::oldLocationsPath(), QCoreApplication::applicationDirPath() + "/locations.old");
    QCOMPARE(Settings::oldProxiesPath(), QCoreApplication::applicationDirPath() + "/proxys.old");
}

void TestSettings::dumpConfigHidesCredentials()
{
    store->writeEncrypted("username", QStringLiteral("alice"));
    store->writeEncrypted("password", QStringLiteral("pw"));
    store->writeEncrypted("openvpnrun_eventname", QStringLiteral("qopenvpn_exit_event_0"));
    store->setValue("cipherKey", QString::number(0x7c3a91e52b6d0f48ULL));
    store->setValue("skin", QStringLiteral("1"));

    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    Settings::dumpConfig();
    qInstallMessageHandler(previous);

    QCOMPARE(g_messages.first(), QStringLiteral("=============== config =================="));
    QCOMPARE(g_messages.last(), QStringLiteral("================================="));
    QVERIFY(g_messages.contains(QStringLiteral("skin: 1")));
    QVERIFY(g_messages.contains(QStringLiteral("openvpnrun_eventname: ")
        + store->value("openvpnrun_eventname").toString()));
    for (const QString &m : qAsConst(g_messages)) {
        QVERIFY2(!m.startsWith(QStringLiteral("username")), qPrintable(m));
        QVERIFY2(!m.startsWith(QStringLiteral("password")), qPrintable(m));
        QVERIFY2(!m.startsWith(QStringLiteral("cipherKey")), qPrintable(m));
    }
    store->remove("cipherKey");
}

void TestSettings::copyValuesFromOlderFile()
{
    const QString oldPath = tmp.filePath("old/zavix.exe.conf");
    QDir().mkpath(tmp.filePath("old"));
    const QString secretCipherText = Settings::encrypt(QStringLiteral("oldpw"));
    {
        QScopedPointer<Settings> old(Settings::createForFile(oldPath));
        old->setValue("password", secretCipherText);
        old->setValue("foo", QStringLiteral("bar"));
        old->setValue("group_settings_openvpn/location", QStringLiteral("de1"));
    }
    QScopedPointer<Settings> old(Settings::createForFile(oldPath));
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    store->copyValuesFrom(*old);
    qInstallMessageHandler(previous);

    QCOMPARE(store->value("foo").toString(), QStringLiteral("bar"));
    QCOMPARE(store->value("group_settings_openvpn/location").toString(), QStringLiteral("de1"));
    QCOMPARE(store->password(), QStringLiteral("oldpw"));
    QVERIFY(g_messages.first().startsWith(
        QStringLiteral("void Settings::copyValuesFrom(const Settings&) ")));
    QVERIFY(g_messages.first().endsWith(QStringLiteral(" <<  ") + oldPath));
    for (const QString &m : qAsConst(g_messages))
        QVERIFY2(
            !m.contains(secretCipherText) && !m.contains(QStringLiteral("oldpw")), qPrintable(m));
    QVERIFY(fileBytes(Settings::fileName()).contains("foo=bar")); // synced to disk
}

void TestSettings::findConfig()
{
    QTemporaryDir folder;
    const QString program = folder.filePath("zavix");
    QFile(folder.filePath("PORTABLE.CONF")).open(QIODevice::WriteOnly);
    QVERIFY(Settings::findConfig(program).isNull());

    QFile(folder.filePath("b.conf")).open(QIODevice::WriteOnly);
    QFile(folder.filePath("a.conf")).open(QIODevice::WriteOnly);
    QDir().mkpath(folder.filePath("sub.conf")); // not a file
    QSharedPointer<Settings> found = Settings::findConfig(program);
    QVERIFY(!found.isNull());
    QCOMPARE(found->QSettings::fileName(), folder.filePath("a.conf"));
    QVERIFY(!found->ownsFile());

    // The program's own file wins over any file before it in name order.
    QFile(folder.filePath("tst_settings.conf")).open(QIODevice::WriteOnly);
    found = Settings::findConfig(program);
    QCOMPARE(found->QSettings::fileName(), folder.filePath("tst_settings.conf"));
    QVERIFY(found->ownsFile());
}

void TestSettings::removeLockFile()
{
    const QString lock = Settings::fileName() + QStringLiteral(".lock");
    QFile f(lock);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    Settings::removeLockFile();
    QVERIFY(!QFile::exists(lock));
}

void TestSettings::importLegacyNativeStore()
{
    {
        QSettings native(QSettings::NativeFormat, QSettings::UserScope,
            QCoreApplication::organizationName(), QCoreApplication::applicationName());
        native.setValue("password", QStringLiteral("hunter2"));
        native.setValue("username", QStringLiteral("bob"));
        native.setValue("foo", QStringLiteral("bar"));
        native.setValue("grp/sub/x", 1);
        native.setValue("grp/password", QStringLiteral("inner"));
        native.setValue("cipherKey", QStringLiteral("123"));
    }
    Settings::importLegacy();

    QCOMPARE(store->value("foo").toString(), QStringLiteral("bar"));
    QCOMPARE(store->value("grp/sub/x").toInt(), 1);
    QCOMPARE(store->password(), QStringLiteral("hunter2"));
    QCOMPARE(store->username(), QStringLiteral("bob"));
    QVERIFY(store->value("password").toString() != QStringLiteral("hunter2"));
    QCOMPARE(store->readEncrypted("grp/password"), QStringLiteral("inner"));
    QVERIFY(!store->contains("cipherKey"));
    {
        QSettings native(QSettings::NativeFormat, QSettings::UserScope,
            QCoreApplication::organizationName(), QCoreApplication::applicationName());
        QVERIFY(native.allKeys().isEmpty());
        native.setValue("password", QStringLiteral("hunter2"));
    }
    // Importing the same password again leaves the stored cipher text alone.
    const QString stored = store->value("password").toString();
    Settings::importLegacy();
    QCOMPARE(store->value("password").toString(), stored);
}

void TestSettings::importLegacyLeavesTypedValuesAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    // A list of 2^31 values: Qt's reader asks for gigabytes and throws.
    const QByteArray typed = "@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";
    QTest::newRow("a typed value") << "[General]\nfoo=other\nx=" + typed + "\n";
    QTest::newRow("beside a line that is no setting")
        << "[General]\nfoo=other\nno equals sign\nx=" + typed + "\n";
    QTest::newRow("after a utf-8 mark and a # comment")
        << "\xef\xbb\xbf[General]\n# old\nfoo=other\nx=" + typed;
    QTest::newRow("beside NUL bytes")
        << "[General]\nfoo=o" + QByteArray(1, '\0') + "ther\nx=" + typed + "\n";
    // The piece before a torn end, which Qt's reader reads as well.
    QTest::newRow("in a list in a torn end")
        << "[General]\nfoo=other\nx=" + typed + ", a" + QByteArray(64, '\0');
}

// A native store with a typed data stream anywhere in it (Qt's reader would decode it),
// whatever else is wrong with it, is left alone, unread by Qt.
void TestSettings::importLegacyLeavesTypedValuesAlone()
{
    QFETCH(QByteArray, content);
    store->setValue("foo", QStringLiteral("bar"));
    QString nativePath;
    {
        QSettings native(QSettings::NativeFormat, QSettings::UserScope,
            QCoreApplication::organizationName(), QCoreApplication::applicationName());
        nativePath = native.fileName();
    }
    QDir().mkpath(QFileInfo(nativePath).path());
    writeFile(nativePath, content);
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("the settings of an older version in %1 hold a damaged value: "
                                  "they are not taken over")
                       .arg(nativePath)));
    Settings::importLegacy();
    QCOMPARE(store->value("foo").toString(), QStringLiteral("bar"));
    QVERIFY(!store->contains("x"));
    QCOMPARE(fileBytes(nativePath), content);
    QFile::remove(nativePath);
}

void TestSettings::olderSettingsTakenOverOnce_data()
{
    // The native store's file, and the state of it or of the program's folder at the first start:
    // "" (both writable), "immutable", "root's" (the store's file is root's, the program runs as
    // a user), "folder closed" (the program, run as a user, cannot write its folder), "full"
    // (no room for its settings), "full, room later" (room again later in the run).
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("state");
    // After the first start: the program's settings, whether the native store is still as it
    // was (else it is empty), and what the start tells the user.
    QTest::addColumn<QVariantMap>("first");
    QTest::addColumn<bool>("keptFirst");
    QTest::addColumn<QString>("toldFirst");
    // After the second start (the obstacle gone, but for a store that cannot be cleared; the
    // user's newer choices and sign-in saved in between where the first start saved anything):
    // the same, and what its log says (it tells the user nothing).
    QTest::addColumn<QVariantMap>("second");
    QTest::addColumn<bool>("keptSecond");
    QTest::addColumn<QString>("loggedSecond");

    const QByteArray account = "[General]\nfavorite=nl3\npassword=hunter2\n";
    const QVariantMap imported { { "favorite", "nl3" }, { "password", "hunter2" } };
    const QVariantMap newer { { "favorite", "newer" }, { "password", "newer" } };
    const auto with = [](QVariantMap values, const QVariantMap &more) {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            values.insert(it.key(), it.value());
        return values;
    };
    const QVariantMap record { { takenOverKey, theNativeStore } };

    // Shapes of keys: the walk through groups entered a group without a name forever (a crash
    // at every start), and the accessors read another key, or none.
    QTest::newRow("a key beginning with a slash")
        << QByteArray("[General]\n%2Fx=1\nfavorite=nl3\npassword=hunter2\n") << QString()
        << with(imported, { { "/x", "1" } }) << false << QString() << with(newer, { { "/x", "1" } })
        << false << QString();
    QTest::newRow("keys holding two slashes")
        << account + "[a]\n\\\\b=1\n[c%2F]\nd=2\n"
        << QString() << with(imported, { { "a///b", "1" }, { "c//d", "2" } }) << false << QString()
        << with(newer, { { "a///b", "1" }, { "c//d", "2" } }) << false << QString();
    const QVariantMap odd { { "k/", "slash" }, { "", "empty" }, { "k", "plain" },
        { "/password", "mine" } };
    QTest::newRow("keys the accessors read as others")
        << account + "k%2F=slash\n=empty\nk=plain\n%2Fpassword=mine\n"
        << QString() << with(imported, odd) << false << QString() << with(newer, odd) << false
        << QString();
    // A store that cannot be cleared is taken over once: later starts leave the user's newer
    // choices and sign-in alone.
    const QString notAgain
        = QStringLiteral(" are taken over, but they cannot be removed there (%1): they are not "
                         "taken over again.");
    const QString stillThere
        = QStringLiteral(", taken over before, still cannot be removed there (%1)");
    QTest::newRow("immutable") << account << "immutable" << with(imported, record) << true
                               << notAgain.arg("Operation not permitted") << with(newer, record)
                               << true << stillThere.arg("Operation not permitted");
    QTest::newRow("root's, the program a user's")
        << account << "root's" << with(imported, record) << true
        << notAgain.arg("Permission denied") << with(newer, record) << true
        << stillThere.arg("Permission denied");
    // Values that could not be saved stay in the native store for the next start.
    const QString leftThere
        = QStringLiteral("/zavix.conf cannot be written (%1). They are left there and taken over "
                         "again at the next start.");
    QTest::newRow("a program folder the user cannot write")
        << account << "folder closed" << QVariantMap() << true << leftThere.arg("Permission denied")
        << imported << false << QString();
    // Past the file size allowed: the store's own settings take more room than the lock file.
    const QString longList(200, QLatin1Char('f'));
    const QByteArray longAccount
        = "[General]\nfavorite=" + longList.toLatin1() + "\npassword=hunter2\n";
    const QVariantMap longImported { { "favorite", longList }, { "password", "hunter2" } };
    QTest::newRow("a full disk") << longAccount << "full" << QVariantMap() << true
                                 << leftThere.arg("File too large") << longImported << false
                                 << QString();
    // Saved later in the run, with the record: the next start clears the store, takes nothing.
    QTest::newRow("a full disk, room later in the run")
        << longAccount << "full, room later" << with(longImported, record) << true
        << leftThere.arg("File too large") << newer << false << QString();
}

// The native store of an older version at two starts of the program (this test run as the
// program, from a folder of its own, a process for each start): what the program's settings
// hold, what the native store holds, and what the start says.
void TestSettings::olderSettingsTakenOverOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, state);
    QFETCH(QVariantMap, first);
    QFETCH(bool, keptFirst);
    QFETCH(QString, toldFirst);
    QFETCH(QVariantMap, second);
    QFETCH(bool, keptSecond);
    QFETCH(QString, loggedSecond);
    const bool asNobody
        = state == QLatin1String("root's") || state == QLatin1String("folder closed");
    const bool immutable = state == QLatin1String("immutable");
    if (asNobody && ::geteuid() != 0)
        QSKIP("runs the program as another user, which needs root");
    if (immutable && !ownMounts)
        QSKIP("a file system of the test's own needs root (a mount namespace)");

    QTemporaryDir programFolder;
    QTemporaryDir nativeRoot;
    QVERIFY(openToOthers(programFolder.path()) && openToOthers(nativeRoot.path()));
    const QString program = harnessIn(programFolder.path());
    QVERIFY(!program.isEmpty());
    const QString settings = programFolder.filePath(QStringLiteral("zavix.conf"));
    const QString nativeFolder = nativeRoot.filePath(QStringLiteral("Unknown Organization"));
    const QString native = nativeFolder + QStringLiteral("/zavix.conf");
    QVERIFY(QDir().mkpath(nativeFolder));
    QScopedPointer<SmallFileSystem> disk;
    if (immutable) {
        disk.reset(new SmallFileSystem(nativeFolder, "64k"));
        QVERIFY2(disk->isMounted(), qPrintable(disk->error()));
    }
    writeFile(native, content);
    QString why;
    if (immutable && !SmallFileSystem::setImmutable(native, true, &why))
        QSKIP(qPrintable(QStringLiteral("tmpfs of this kernel has no immutable flag: ") + why));
    const auto mutableAgain = qScopeGuard([&] {
        if (immutable)
            SmallFileSystem::setImmutable(native, false, &why);
    });
    if (state == QLatin1String("root's")) {
        QVERIFY(giveTo(programFolder.path(), nobody) && giveTo(nativeFolder, nobody));
    } else if (state == QLatin1String("folder closed")) {
        QVERIFY(giveTo(nativeFolder, nobody) && giveTo(native, nobody));
    }

    QStringList arguments { QLatin1String(startSwitch), nativeRoot.path() };
    if (state.startsWith(QLatin1String("full")))
        arguments << QStringLiteral("--file-size-limit") << QStringLiteral("100");
    if (state == QLatin1String("full, room later"))
        arguments << QStringLiteral("--room-later");
    const HarnessRun firstStart = runHarness(program, arguments, asNobody);
    QCOMPARE(firstStart.exitCode, 0);
    const QVariantMap afterFirst = settingsAsText(settings, native);
    const QByteArray nativeAfterFirst = fileBytes(native);

    if (!afterFirst.isEmpty()) {
        // The user's newer choices and sign-in, saved as the program saves them.
        Settings later(settings);
        later.setValue(QStringLiteral("favorite"), QStringLiteral("newer"));
        later.writeEncrypted(QStringLiteral("password"), QStringLiteral("newer"));
        QVERIFY(later.sync());
    }
    if (asNobody)
        QVERIFY(giveTo(programFolder.path(), nobody)
            && (!QFileInfo::exists(settings) || giveTo(settings, nobody)));
    const HarnessRun secondStart
        = runHarness(program, { QLatin1String(startSwitch), nativeRoot.path() }, asNobody);
    QCOMPARE(secondStart.exitCode, 0);

    QCOMPARE(afterFirst, first);
    QCOMPARE(nativeAfterFirst, keptFirst ? content : QByteArray());
    if (toldFirst.isEmpty())
        QCOMPARE(firstStart.output, QByteArray());
    else
        QVERIFY2(
            firstStart.output.startsWith("The settings of an older version in " + native.toUtf8())
                && firstStart.output.endsWith(toldFirst.toUtf8()),
            firstStart.output.constData());
    QCOMPARE(settingsAsText(settings, native), second);
    QCOMPARE(fileBytes(native), keptSecond ? content : QByteArray());
    QCOMPARE(secondStart.output, QByteArray());
    if (!loggedSecond.isEmpty())
        QVERIFY2(secondStart.log.contains(loggedSecond.toUtf8()), secondStart.log.constData());
    // Whatever was not saved is told with its cause.
    for (const QByteArray &log : { firstStart.log, secondStart.log })
        QVERIFY2(!log.contains("cannot be written\n"), log.constData());
}

void TestSettings::cipherKeySetting()
{
    const QString underBuiltIn = Settings::encrypt(QStringLiteral("value"));
    store->setValue("cipherKey", QStringLiteral("0x1234"));
    QCOMPARE(Settings::decrypt(underBuiltIn), QString());
    const QString underOther = Settings::encrypt(QStringLiteral("value"));
    QCOMPARE(Settings::decrypt(underOther), QStringLiteral("value"));

    store->setValue("cipherKey", QStringLiteral("not a number"));
    QTest::ignoreMessage(
        QtWarningMsg, "The setting cipherKey is not a number; the built-in key is used.");
    QCOMPARE(Settings::decrypt(underBuiltIn), QStringLiteral("value"));
    store->remove("cipherKey");
    QCOMPARE(Settings::decrypt(underBuiltIn), QStringLiteral("value"));
}

namespace {
class StoreUser : public QThread
{
public:
    explicit StoreUser(int id)
        : id(id)
    { }
    void run() override
    {
        Settings *s = Settings::instance();
        const QString own = QStringLiteral("thread%1/").arg(id);
        for (int i = 0; i < 300; ++i) {
            s->valueOrInit(own + QStringLiteral("init%1").arg(i % 10), i);
            s->setValue(own + QStringLiteral("count"), i);
            s->setValue(QStringLiteral("shared"), i);
            s->contains(QStringLiteral("shared"));
            s->allKeys();
            if (i % 50 == 0)
                s->writeEncrypted(own + QStringLiteral("password"), QStringLiteral("pw%1").arg(i));
            s->remove(own + QStringLiteral("gone"));
        }
    }
    int id;
};
} // namespace

void TestSettings::sharedByManyThreads()
{
    QList<StoreUser *> users;
    for (int t = 0; t < 8; ++t)
        users << new StoreUser(t);
    for (StoreUser *u : users)
        u->start();
    // Meanwhile this thread writes the file back whenever Qt asks it to.
    bool running = true;
    while (running) {
        QCoreApplication::processEvents();
        store->sync();
        running = false;
        for (StoreUser *u : users)
            running = running || !u->isFinished();
    }
    qDeleteAll(users);

    for (int t = 0; t < 8; ++t) {
        const QString own = QStringLiteral("thread%1/").arg(t);
        QCOMPARE(store->value(own + "count").toInt(), 299);
        QCOMPARE(store->readEncrypted(own + "password"), QStringLiteral("pw250"));
        for (int k = 0; k < 10; ++k)
            QCOMPARE(store->value(own + QStringLiteral("init%1").arg(k)).toInt(), k);
    }
    QCOMPARE(store->value("shared").toInt(), 299);
}

void TestSettings::writeBackOnAFullDisk_data()
{
    QTest::addColumn<QString>("way");
    // The system's reason, which the log names.
    QTest::addColumn<QString>("cause");
    // Qt takes its lock file before it writes: with room for that and not for the settings
    // its save file was committed empty, the earlier file lost.
    QTest::newRow("file size limit") << "limit"
                                     << "File too large";
    // Qt's lock file cannot be made: the store's writer is never reached.
    QTest::newRow("full file system, no room at all") << "full"
                                                      << "No space left on device";
    // A short write of the store's writer, which Qt tells as "Unknown error".
    QTest::newRow("full file system, room for the lock file only") << "lock"
                                                                   << "No space left on device";
}

// A write-back that fails leaves the file as it was, is told once with its cause, and is tried
// again later; so is the one of a store that goes while the disk is full.
void TestSettings::writeBackOnAFullDisk()
{
    QFETCH(QString, way);
    QFETCH(QString, cause);
    if (way != QLatin1String("limit") && !ownMounts)
        QSKIP("a file system of the test's own needs root (a mount namespace)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QScopedPointer<SmallFileSystem> disk;
    if (way != QLatin1String("limit")) {
        disk.reset(new SmallFileSystem(dir.path(), "64k"));
        QVERIFY2(disk->isMounted(), qPrintable(disk->error()));
    }
    // Makes writes fail the row's way while it lives.
    const auto noRoom = [&]() -> FileSizeLimit * {
        if (disk) {
            disk->fill(way == QLatin1String("lock") ? 4096 : 0);
            return nullptr;
        }
        // Room for Qt's lock file, not for the settings.
        return new FileSizeLimit(100);
    };
    const QString path = dir.filePath(QStringLiteral("zavix.conf"));
    {
        Settings first(path);
        first.writeEncrypted(QStringLiteral("username"), QStringLiteral("alice"));
        first.writeEncrypted(QStringLiteral("password"), QStringLiteral("s3cret"));
        first.setValue(QStringLiteral("FullLog"), true);
        QVERIFY(first.sync());
    }
    const QByteArray before = fileBytes(path);
    QVERIFY(before.contains("FullLog=true"));

    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    bool written = true;
    bool writtenAgain = true;
    QSettings::Status status = QSettings::NoError;
    QByteArray afterFailure;
    bool writtenWithRoom = false;
    QByteArray beforeStoreWent;
    QScopedPointer<FileSizeLimit> limitWhenTheStoreGoes;
    {
        Settings store(path);
        QCOMPARE(store.password(), QStringLiteral("s3cret"));
        {
            QScopedPointer<FileSizeLimit> limit(noRoom());
            store.setValue(QStringLiteral("FullLog"), false);
            written = store.sync();
            status = store.status();
            store.setValue(QStringLiteral("skin"), QStringLiteral("2"));
            writtenAgain = store.sync();
            afterFailure = fileBytes(path);
        }
        if (disk)
            disk->makeRoom();
        // Room again: what was not saved is.
        writtenWithRoom = store.sync() && store.status() == QSettings::NoError;
        beforeStoreWent = fileBytes(path);

        // The store goes while the disk is full: its last write-back fails the same way.
        store.setValue(QStringLiteral("lastNotifiedNewsId"), QStringLiteral("9"));
        limitWhenTheStoreGoes.reset(noRoom());
    }
    limitWhenTheStoreGoes.reset();
    const QByteArray afterStoreWent = fileBytes(path);
    if (disk)
        disk->makeRoom();
    qInstallMessageHandler(previous);

    QVERIFY(!written);
    QVERIFY(!writtenAgain);
    QCOMPARE(status, QSettings::AccessError);
    QCOMPARE(afterFailure, before);
    QVERIFY(writtenWithRoom);
    QVERIFY(beforeStoreWent.contains("FullLog=false") && beforeStoreWent.contains("skin=2"));
    QCOMPARE(afterStoreWent, beforeStoreWent);
    QCOMPARE(countMessages(QStringLiteral("settings not saved: ") + path + " cannot be written ("
                 + cause + ")"),
        2);
    QCOMPARE(countMessages(QStringLiteral("settings not saved:")), 2);
    // Neither a save file nor a lock file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), { "zavix.conf" });
}

// Qt keeps the first error a store met for its whole life: after a start with a file cut short
// (handled, and kept) and a failed write, each write is judged by what it did.
void TestSettings::writesJudgedByTheirOwnResult()
{
    const QString path = Settings::fileName();
    const QString keptAs = path + QStringLiteral(".unreadable");
    removeKeptCopies();
    const QByteArray cut = "[General]\nkept=1\nAutoConn" + QByteArray(40, '\0');
    writeFile(path, cut);
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const QString problem = Settings::checkFileAtStart();
    // The store reads the file as it is now, before its next write.
    const bool nothingToWrite = store->sync();
    const QString kept = store->value("kept").toString();
    store->setValue("padding", QString(300, QLatin1Char('p')));
    const bool written = store->sync();
    const QSettings::Status status = store->status();
    bool failed = true;
    {
        FileSizeLimit limit(200);
        store->setValue("x", 1);
        failed = !store->sync();
    }
    const bool writtenAgain = store->sync();
    qInstallMessageHandler(previous);
    const QByteArray copy = fileBytes(keptAs);
    QFile::remove(keptAs);

    QVERIFY2(problem.contains(QStringLiteral("is cut short")), qPrintable(problem));
    QCOMPARE(copy, cut);
    QVERIFY(nothingToWrite);
    QCOMPARE(kept, QStringLiteral("1"));
    QVERIFY(!store->contains("AutoConn"));
    QVERIFY(written);
    QCOMPARE(status, QSettings::NoError);
    QVERIFY(failed);
    QVERIFY(writtenAgain);
    QCOMPARE(countMessages(QStringLiteral("settings not saved:")), 1);
    QVERIFY(fileBytes(path).contains("x=1"));
}

void TestSettings::writeKeepsACopyOfWhatWasNotRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("copied");
    QTest::newRow("a typed data stream")
        << QByteArray("[General]\naccount=1\nx=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n")
        << true;
    QTest::newRow("NUL bytes inside") << QByteArray("[General]\naccount=1\n\0\0\0x\n", 26) << true;
    QTest::newRow("NUL tail") << QByteArray("[General]\naccount=1\n\0\0\0\0", 24) << true;
    QTest::newRow("a # comment") << QByteArray("[General]\n# mine\naccount=1\n") << true;
    QTest::newRow("a line without =") << QByteArray("[General]\naccount=1\nAutoConnect\n") << true;
    // Read whole: nothing to keep.
    QTest::newRow("last line without a line end")
        << QByteArray("[General]\naccount=1\npassword=abcdef0") << false;
    QTest::newRow("utf-8 mark") << QByteArray("\xef\xbb\xbf[General]\naccount=1\n") << false;
}

// A store that replaces a file with text it did not read (an earlier start step, another copy,
// a person's edit while the program runs) keeps a copy of it first, once, and writes: the
// values that were read go on, and no write is refused for what was not read.
void TestSettings::writeKeepsACopyOfWhatWasNotRead()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, copied);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zavix.conf"));
    writeFile(path, content);
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    bool written = false;
    bool writtenAgain = false;
    QString account;
    {
        Settings store(path);
        account = store.value("account").toString();
        store.setValue(QStringLiteral("useSoftwareOpenGL"), true);
        written = store.sync();
        // The file is the store's own now: written again, without another copy.
        store.setValue(QStringLiteral("skin"), QStringLiteral("2"));
        writtenAgain = store.sync();
    }
    qInstallMessageHandler(previous);
    QCOMPARE(account, QStringLiteral("1"));
    QVERIFY(written);
    QVERIFY(writtenAgain);
    const QSettings::SettingsMap onDisk = valuesOnDisk(path);
    QCOMPARE(onDisk.value("account").toString(), QStringLiteral("1"));
    QCOMPARE(onDisk.value("useSoftwareOpenGL").toString(), QStringLiteral("true"));
    QCOMPARE(onDisk.value("skin").toString(), QStringLiteral("2"));
    QVERIFY(fileBytes(path).endsWith('\n'));
    QStringList expected { "zavix.conf" };
    if (copied)
        expected << "zavix.conf.unreadable";
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    if (copied) {
        QCOMPARE(fileBytes(path + QStringLiteral(".unreadable")), content);
        QCOMPARE(QFile::permissions(path + QStringLiteral(".unreadable")) & 0x0077,
            QFileDevice::Permissions());
    }
    QCOMPARE(countMessages(QStringLiteral("The settings file ") + path), copied ? 1 : 0);
    QCOMPARE(countMessages(QStringLiteral("settings not saved")), 0);
}

void TestSettings::noCopyNoWrite_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("cause");
    // The copy, a long comment, is past the file size allowed; the new file is not.
    QTest::newRow("file size limit") << "limit"
                                     << "File too large";
    // Room for Qt's lock file and a page of the copy: its write is cut short, which Qt tells
    // as "Unknown error".
    QTest::newRow("full file system") << "full"
                                      << "No space left on device";
}

// Text that was not read is never replaced without a copy: when none can be kept, the write is
// refused, told with its cause, and the file stays as it was, until a copy can be kept.
void TestSettings::noCopyNoWrite()
{
    QFETCH(QString, way);
    QFETCH(QString, cause);
    const bool full = way == QLatin1String("full");
    if (full && !ownMounts)
        QSKIP("a file system of the test's own needs root (a mount namespace)");
    QTemporaryDir dir;
    QScopedPointer<SmallFileSystem> disk;
    if (full) {
        disk.reset(new SmallFileSystem(dir.path(), "64k"));
        QVERIFY2(disk->isMounted(), qPrintable(disk->error()));
    }
    const QString path = dir.filePath(QStringLiteral("zavix.conf"));
    const QByteArray content
        = "[General]\naccount=1\n# " + QByteArray(full ? 6000 : 400, 'c') + "\n";
    writeFile(path, content);
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    bool refused = false;
    bool written = false;
    {
        Settings store(path);
        store.setValue(QStringLiteral("skin"), QStringLiteral("2"));
        if (full) {
            QVERIFY(disk->fill(8192));
            refused = !store.sync();
            disk->makeRoom();
        } else {
            FileSizeLimit limit(200);
            refused = !store.sync();
        }
        written = store.sync();
    }
    qInstallMessageHandler(previous);
    QVERIFY(refused);
    QCOMPARE(
        countMessages(QStringLiteral("settings not saved: ") + path
            + " holds text that was not read, and no copy of it could be kept (" + cause + ")"),
        1);
    QVERIFY(written);
    QCOMPARE(fileBytes(path + QStringLiteral(".unreadable")), content);
    QCOMPARE(valuesOnDisk(path).value("skin").toString(), QStringLiteral("2"));
}

namespace {

const char writerSwitch[] = "--write-settings-file";
const int writesPerProcess = 100;

int countIn(const QString &path, const QString &key)
{
    return valuesOnDisk(path).value(key, -1).toInt();
}

// Waits at most ten seconds for `condition`; false when it did not come.
template<typename Condition> bool within10s(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.hasExpired(10000))
            return false;
        QThread::yieldCurrentThread();
    }
    return true;
}

// The other writer, a second process: as each of the store's writes begins (Qt's lock file is
// there) or once it has ended, it takes the file's lock the moment it is free and writes its
// own count into the file (the text with its own section replaced, renamed over the file). Qt's
// own writers wait 100 ms and more between tries of the lock, which makes a write right after
// another rare in the program, not impossible; here one comes after each of the store's.
// Exits with 0 when it wrote each time.
int writeAfterEachWrite(const QString &path)
{
    const QString lockPath = path + QStringLiteral(".lock");
    for (int i = 0; i < writesPerProcess; ++i) {
        const QByteArray written = "\nthis=" + QByteArray::number(i) + '\n';
        if (!within10s(
                [&] { return QFileInfo::exists(lockPath) || fileBytes(path).contains(written); }))
            return 2;
        // Taken as soon as the store's write lets it go.
        if (!within10s([&] { return !QFileInfo::exists(lockPath); }))
            return 3;
        QLockFile lock(lockPath);
        if (!within10s([&] { return lock.tryLock(0); }))
            return 3;
        // Its own section is the last one (Qt writes sections in name order): replaced in the
        // text, the rest kept as it is.
        QByteArray text = fileBytes(path);
        const int own = text.lastIndexOf("[~other]\n");
        if (own >= 0)
            text.truncate(own);
        else
            text += '\n';
        text += "[~other]\ncount=" + QByteArray::number(i) + '\n';
        const QString next = path + QStringLiteral(".other");
        QFile out(next);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.flush()
            || ::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData())
                != 0)
            return 4;
    }
    return 0;
}

} // namespace

// The program and a second copy of it write one file, the other's write right after each of
// the store's: each write is judged by what it did, not by what the file holds after it, which
// may be the other's write already.
void TestSettings::twoProcessesWriteOneFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zavix.conf"));
    const QString lockPath = path + QStringLiteral(".lock");
    QProcess other;
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start(QCoreApplication::applicationFilePath(), { QLatin1String(writerSwitch), path });
    QVERIFY(other.waitForStarted());
    int failed = 0;
    bool followed = true;
    {
        Settings store(path);
        // As many values as a long-used store may hold: the file takes a while to check.
        for (int k = 0; k < 1000; ++k)
            store.setValue(
                QStringLiteral("favorites/%1").arg(k), QStringLiteral("location%1").arg(k));
        for (int i = 0; i < writesPerProcess && followed; ++i) {
            store.setValue(QStringLiteral("this"), i);
            failed += store.sync() ? 0 : 1;
            const QByteArray written = "[~other]\ncount=" + QByteArray::number(i) + '\n';
            // Written, and its lock let go.
            followed = within10s(
                [&] { return fileBytes(path).contains(written) && !QFileInfo::exists(lockPath); });
        }
    }
    QVERIFY(other.waitForFinished(30000));
    QVERIFY(followed);
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(failed, 0);
    QCOMPARE(countIn(path, QStringLiteral("this")), writesPerProcess - 1);
}

void TestSettings::startKeepsEveryValueThatReads_data()
{
    QTest::addColumn<QByteArray>("content");
    // What start-up says of it (empty: nothing).
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("copied");
    // What the file holds once written back, besides the record of the OpenVPN start.
    QTest::addColumn<QVariantMap>("values");

    const QByteArray nul(1, '\0');
    const QByteArray typed = "@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";
    const QVariantMap account { { "skin", "1" }, { "favorite", "de1/nl3" } };
    QTest::newRow("last line without a line end")
        << QByteArray("[General]\nskin=1\n\n[group_settings_openvpn]\nkillswitch=true\n"
                      "location=DE-Frankfurt")
        << QString() << false
        << QVariantMap { { "skin", "1" }, { "group_settings_openvpn/killswitch", "true" },
               { "group_settings_openvpn/location", "DE-Frankfurt" } };
    QTest::newRow("cut inside its first setting")
        << QByteArray("[General]\nFullLog=tr") << QString() << false
        << QVariantMap { { "FullLog", "tr" } };
    QTest::newRow("utf-8 mark") << QByteArray("\xef\xbb\xbf[General]\nskin=1\nfavorite=de1/nl3\n")
                                << QString() << false << account;
    QTest::newRow("a # comment")
        << QByteArray("[General]\n# mine\nskin=1\nfavorite=de1/nl3\n")
        << "has text that is no setting (skipped: line 2): a copy is kept as " << true << account;
    QTest::newRow("utf-8 mark, a # comment, no last line end")
        << QByteArray("\xef\xbb\xbf[General]\nskin=1\n# the favourites\nfavorite=de1/nl3")
        << "has text that is no setting (skipped: line 3): a copy is kept as " << true << account;
    QTest::newRow("lines without =")
        << QByteArray("[General]\nskin=1\nAutoConnect\nfavorite=de1/nl3\nstray words\n")
        << "has text that is no setting (skipped: lines 3, 5)" << true << account;
    // Keys Qt lists but cannot return; written back as Qt writes them.
    QTest::newRow("an empty key") << QByteArray("[General]\nskin=1\n=1\n") << QString() << false
                                  << QVariantMap { { "skin", "1" }, { "", "1" } };
    QTest::newRow("a key of a slash") << QByteArray("[General]\nskin=1\n\\x=1\n") << QString()
                                      << false << QVariantMap { { "skin", "1" }, { "/x", "1" } };
    QTest::newRow("a section ending in a slash")
        << QByteArray("[General]\nskin=1\n[a%2F]\nb=1\n") << QString() << false
        << QVariantMap { { "skin", "1" }, { "a//b", "1" } };
    QTest::newRow("NUL in a section header")
        << QByteArray("[General") + nul + "x]\npassword=1\n"
        << "has NUL bytes (line 1): a copy is kept as " << true
        << QVariantMap { { QStringLiteral("General") + QChar(0) + QStringLiteral("x/password"),
               "1" } };
    QTest::newRow("a typed value beside a line that is no setting")
        << "[General]\nskin=1\nno equals sign\nx=" + typed + "\nfavorite=de1/nl3\n"
        << "has text that is no setting (skipped: line 3); has values in a form this program "
           "never writes (skipped: line 4)"
        << true << account;
    // The last blocks never reached the disk.
    QTest::newRow("NUL tail") << "[General]\nskin=1\nfavorite=de1/nl3\ntailFragm"
            + QByteArray(600, '\0')
                              << "is cut short (it ends in NUL bytes): a copy is kept as " << true
                              << account;
    QTest::newRow("NUL tail inside its first setting")
        << "[General]\n" + QByteArray(300, '\0')
        << "holds no setting that can be read: it is kept as " << true << QVariantMap();
    QTest::newRow("nothing that reads")
        << QByteArray("\0\0\x01\x02garbage\n", 12)
        << "holds no setting that can be read: it is kept as " << true << QVariantMap();
}

// A file a person edited, or a disk damaged, at start: every value that reads is used and
// written back; a copy is kept and the skipped lines told only where something was not read.
// Then the record of an OpenVPN start (what the connection writes before it starts the
// program, refused when not saved) is saved.
void TestSettings::startKeepsEveryValueThatReads()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QFETCH(bool, copied);
    QFETCH(QVariantMap, values);
    const QString path = Settings::fileName();
    removeKeptCopies();
    writeFile(path, content);

    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const QString told = Settings::checkFileAtStart();
    // The store reads the file as it is now.
    const bool nothingToWrite = store->sync();
    const QString account = store->value("favorite").toString();
    store->writeEncrypted(QStringLiteral("openvpnrun_managementsecret"), QStringLiteral("s3"));
    store->writeEncrypted(QStringLiteral("openvpnrun_eventname"), QStringLiteral("ev"));
    store->remove(QStringLiteral("openvpnrun_pid"));
    store->remove(QStringLiteral("openvpnrun_starttime"));
    const bool recorded = store->sync();
    const QSettings::Status status = store->status();
    qInstallMessageHandler(previous);

    if (problem.isEmpty())
        QCOMPARE(told, QString());
    else
        QVERIFY2(told.contains(problem), qPrintable(told));
    QVERIFY(nothingToWrite);
    QCOMPARE(account, values.value("favorite").toString());
    QVERIFY(recorded);
    QCOMPARE(status, QSettings::NoError);
    QCOMPARE(countMessages(QStringLiteral("settings not saved")), 0);
    QSettings::SettingsMap onDisk = valuesOnDisk(path);
    QCOMPARE(
        store->readEncrypted(QStringLiteral("openvpnrun_managementsecret")), QStringLiteral("s3"));
    QVERIFY(onDisk.contains("openvpnrun_managementsecret"));
    QVERIFY(onDisk.contains("openvpnrun_eventname"));
    onDisk.remove("openvpnrun_managementsecret");
    onDisk.remove("openvpnrun_eventname");
    QVariantMap asText;
    for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it)
        asText.insert(it.key(), it.value().toString());
    QCOMPARE(asText, values);
    QCOMPARE(keptCopies(),
        copied ? QStringList { QFileInfo(path).fileName() + ".unreadable" } : QStringList());
    if (copied)
        QCOMPARE(fileBytes(path + QStringLiteral(".unreadable")), content);
    removeKeptCopies();
}

// The copy is kept, but the file cannot be written anew (here its new text, every byte beyond
// ASCII escaped, is past the file size allowed; the copy is not): said as it is.
void TestSettings::startCopyKeptButNotWrittenAnew()
{
    const QString path = Settings::fileName();
    removeKeptCopies();
    const QByteArray content = "[General]\n# mine\nskin=" + QByteArray(100, '\xe9') + "\n";
    writeFile(path, content);
    QString told;
    {
        FileSizeLimit limit(200);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("could not be")));
        told = Settings::checkFileAtStart();
    }
    const QByteArray afterStart = fileBytes(path);
    store->sync();
    const QString skin = store->value("skin").toString();
    QVERIFY2(told.contains(QStringLiteral("a copy is kept as ") + path
                 + QStringLiteral(".unreadable, but the file could not be written anew")),
        qPrintable(told));
    QVERIFY2(!told.contains(QStringLiteral("no copy")), qPrintable(told));
    QCOMPARE(fileBytes(path + QStringLiteral(".unreadable")), content);
    QCOMPARE(afterStart, content);
    QCOMPARE(skin, QString(100, QChar(0xe9)));
    removeKeptCopies();
}

void TestSettings::handEditedKeysSavedAgainAndAgain_data()
{
    QTest::addColumn<QByteArray>("content");
    // The values as both readers read them, which every save keeps.
    QTest::addColumn<QVariantMap>("values");
    QTest::newRow("a key ending in a slash") << QByteArray("[General]\nskin=1\n[s]\nk/=1\n")
                                             << QVariantMap { { "skin", "1" }, { "s/k/", "1" } };
    QTest::newRow("a key ending in three slashes")
        << QByteArray("[s]\nk///=1\nk=2\n") << QVariantMap { { "s/k///", "1" }, { "s/k", "2" } };
    QTest::newRow("a key of a slash") << QByteArray("[s]\n/=1\n") << QVariantMap { { "s//", "1" } };
    QTest::newRow("a key beginning with a slash")
        << QByteArray("[General]\n\\k=1\nk=2\n") << QVariantMap { { "/k", "1" }, { "k", "2" } };
    QTest::newRow("a section without a name")
        << QByteArray("[]\nk=1\n[General]\nk=2\n") << QVariantMap { { "/k", "1" }, { "k", "2" } };
    QTest::newRow("the section general, in small letters and capitals")
        << QByteArray("[%general]\nk=1\n[%General]\nk=2\n")
        << QVariantMap { { "general/k", "1" }, { "General/k", "2" } };
}

// A person's edit that both readers read but Qt's writer cannot write back as it was read: the
// start finds the file read whole, and every save of the run writes those keys as they read. No
// copy is kept however often the store saves (with a copy per save, every save would be refused
// from the thousandth on), and no value is lost.
void TestSettings::handEditedKeysSavedAgainAndAgain()
{
    QFETCH(QByteArray, content);
    QFETCH(QVariantMap, values);
    const QString path = Settings::fileName();
    removeKeptCopies();
    writeFile(path, content);
    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const QString told = Settings::checkFileAtStart();
    int failed = 0;
    for (int i = 0; i < 50; ++i) {
        store->setValue(QStringLiteral("count"), i);
        failed += store->sync() ? 0 : 1;
    }
    qInstallMessageHandler(previous);

    QCOMPARE(told, QString());
    QCOMPARE(failed, 0);
    QCOMPARE(keptCopies(), QStringList());
    QCOMPARE(g_messages, QStringList());
    const SettingsFormat::Reading onDisk = SettingsFormat::read(fileBytes(path));
    QVERIFY(onDisk.whole());
    QVariantMap asText;
    for (auto it = onDisk.values.cbegin(); it != onDisk.values.cend(); ++it)
        asText.insert(it.key(), it.value().toString());
    values.insert(QStringLiteral("count"), QStringLiteral("49"));
    QCOMPARE(asText, values);
    QStringList keys = values.keys();
    QCOMPARE(store->allKeys(), keys);
}

// A file someone made immutable (chattr +i): every write-back fails, told once with the
// system's reason, and the file stays as it was.
void TestSettings::immutableFileNamesTheCause()
{
    if (!ownMounts)
        QSKIP("a file system of the test's own needs root (a mount namespace)");
    QTemporaryDir dir;
    // A file system of the test's own: a file left immutable by a failed run goes with it.
    SmallFileSystem disk(dir.path(), "64k");
    QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
    const QString path = dir.filePath(QStringLiteral("zavix.conf"));
    const QByteArray content = "[General]\naccount=1\n";
    writeFile(path, content);
    QString why;
    const bool immutable = SmallFileSystem::setImmutable(path, true, &why);
    const auto mutableAgain
        = qScopeGuard([&] { SmallFileSystem::setImmutable(path, false, &why); });
    if (!immutable)
        QSKIP(qPrintable(QStringLiteral("tmpfs of this kernel has no immutable flag: ") + why));

    g_messages.clear();
    QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    bool written = true;
    bool writtenAgain = true;
    {
        Settings store(path);
        QCOMPARE(store.value(QStringLiteral("account")).toString(), QStringLiteral("1"));
        store.setValue(QStringLiteral("skin"), QStringLiteral("2"));
        written = store.sync();
        store.setValue(QStringLiteral("skin"), QStringLiteral("3"));
        writtenAgain = store.sync();
    }
    qInstallMessageHandler(previous);
    QVERIFY(!written);
    QVERIFY(!writtenAgain);
    QCOMPARE(g_messages,
        QStringList { QStringLiteral("settings not saved: ") + path
            + " cannot be written (Operation not permitted)" });
    QCOMPARE(fileBytes(path), content);
}

void TestSettings::refusedWriteNamesTheCause_data()
{
    // "link": the settings file is a link into a folder that is not there; "sticky": the file
    // is root's, writable by all, in a folder like /tmp, and the program a user's.
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("cause");
    QTest::newRow("a link into a missing folder")
        << "link"
        << "%1/gone/zavix.conf: No such file or directory";
    QTest::newRow("a rename refused in a sticky folder")
        << "sticky"
        << "Operation not permitted: the folder %1 lets only the file's owner replace it";
}

// A write-back that Qt refuses after the steps whyNotWritable tried before (the file opened for
// writing, a file made beside it): Qt's save file is made beside the file a link leads to, and
// renamed over the file at the end. Told with the cause, and the file stays as it was.
void TestSettings::refusedWriteNamesTheCause()
{
    QFETCH(QString, way);
    QFETCH(QString, cause);
    const bool sticky = way == QLatin1String("sticky");
    if (sticky && ::geteuid() != 0)
        QSKIP("runs the program as another user, which needs root");
    QTemporaryDir programFolder;
    QTemporaryDir dir;
    QVERIFY(openToOthers(programFolder.path()));
    const QString program = harnessIn(programFolder.path());
    QVERIFY(!program.isEmpty());
    const QString path = dir.filePath(QStringLiteral("zavix.conf"));
    const QByteArray content = "[General]\naccount=1\n";
    if (sticky) {
        writeFile(path, content);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    } else {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone/zavix.conf")), path));
    }
    const HarnessRun run = runHarness(program, { QLatin1String(saveSwitch), path }, sticky);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.log.contains("settings not saved: " + path.toUtf8() + " cannot be written ("
                 + cause.arg(dir.path()).toUtf8() + ")\n"),
        run.log.constData());
    if (sticky)
        QCOMPARE(fileBytes(path), content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
        QStringList { "zavix.conf" });
}

namespace {

// The program's start as far as the settings of older versions go, with the native store below
// `nativeRoot`: prints what it tells the user. With "--file-size-limit N" writes fail past N
// bytes to the end (the store's last write-back, at exit, too); with "--room-later" they succeed
// again after the start, when the store is saved once more.
int startAsTheProgram(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zavix"));
    const QStringList arguments = QCoreApplication::arguments();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, arguments.value(2));
    const int limitAt = arguments.indexOf(QStringLiteral("--file-size-limit"));
    // Not ended with the function: the limit holds for the store's write-back at exit.
    FileSizeLimit *limit = nullptr;
    if (limitAt != -1)
        limit = new FileSizeLimit(arguments.value(limitAt + 1).toULong());
    std::fputs(Settings::importLegacy().toUtf8().constData(), stdout);
    if (!arguments.contains(QStringLiteral("--room-later")))
        return 0;
    delete limit;
    return Settings::instance()->sync() ? 0 : 1;
}

// A write-back of the settings file at `path`: 0 when saved.
int saveSettingsFile(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Settings store(QString::fromLocal8Bit(argv[2]));
    store.setValue(QStringLiteral("skin"), QStringLiteral("2"));
    return store.sync() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // The other writer of twoProcessesWriteOneFile.
    if (argc == 3 && qstrcmp(argv[1], writerSwitch) == 0) {
        QCoreApplication app(argc, argv);
        return writeAfterEachWrite(QString::fromLocal8Bit(argv[2]));
    }
    // The program's start of olderSettingsTakenOverOnce, and a save of refusedWriteNamesTheCause.
    if (argc >= 3 && qstrcmp(argv[1], startSwitch) == 0)
        return startAsTheProgram(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], saveSwitch) == 0)
        return saveSettingsFile(argc, argv);
    // Before any thread: a mount namespace of its own, for the small file systems it fills.
    ownMounts = ::geteuid() == 0 && SmallFileSystem::enterOwnMounts();
    QCoreApplication app(argc, argv);
    TestSettings test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settings.moc"
