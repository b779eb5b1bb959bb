// The zavix program's start-up, run for real from a copy in a scratch program
// folder: the log and the settings file it leaves there, and the takeover of
// older settings files and of the native store of older versions.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstRunWritesLogAndSettings();
    void takesOverOlderSettingsFileOnlyWhenNew();
    void importsNativeStoreEnciphered();
    void fullLogOffLeavesEmptyLog();
    void switches_data();
    void switches();
    void softwareRenderingRemembered();
    void foreignConfFileLeftAlone();
    void environmentWithoutSecrets();

private:
    int runZavix(QByteArray *stderrOut = nullptr, const QStringList &arguments = {},
        const QProcessEnvironment &extra = {});
    QByteArray read(const QString &name) const;

    QScopedPointer<QTemporaryDir> folder;
};

void TestStartup::init()
{
    folder.reset(new QTemporaryDir);
    QVERIFY(folder->isValid());
    const QString program = qEnvironmentVariable("ZAVIX_BIN_DIR") + QStringLiteral("/zavix");
    QVERIFY2(QFile::copy(program, folder->filePath("zavix")), qPrintable(program));
    QFile::setPermissions(folder->filePath("zavix"), QFile::permissions(program));
}

int TestStartup::runZavix(
    QByteArray *stderrOut, const QStringList &arguments, const QProcessEnvironment &extra)
{
    QProcess zavix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    // Keep the native store of older versions inside the scratch folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder->filePath("xdg"));
    env.insert(QStringLiteral("HOME"), folder->filePath("home"));
    zavix.setProcessEnvironment(env);
    zavix.setWorkingDirectory(QDir::tempPath());
    zavix.start(folder->filePath("zavix"), arguments);
    if (!zavix.waitForFinished(30000))
        return -1;
    if (stderrOut)
        *stderrOut = zavix.readAllStandardError();
    return zavix.exitStatus() == QProcess::NormalExit ? zavix.exitCode() : -2;
}

QByteArray TestStartup::read(const QString &name) const
{
    QFile f(folder->filePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void TestStartup::firstRunWritesLogAndSettings()
{
    QFile stale(folder->filePath("log.txt"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("STALE\r\n");
    stale.close();

    QByteArray console;
    QCOMPARE(runZavix(&console), 0);

    const QByteArray log = read("log.txt");
    QVERIFY(!log.contains("STALE"));
    QVERIFY(log.contains("] [D] zavix version:  4.5\r\n"));
    QVERIFY(
        log.contains("] [D] - conf file not exist:  " + folder->filePath("zavix.conf").toUtf8()));
    QVERIFY(log.contains("] [D] config file path:  " + folder->filePath("zavix.conf").toUtf8()));
    const QRegularExpression fileLine(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[[DWCFI]\\] .*\r$"));
    for (const QByteArray &line : log.split('\n'))
        if (!line.isEmpty())
            QVERIFY2(fileLine.match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
    QVERIFY(console.contains("]  [D]  zavix version:  4.5\n"));
    QVERIFY(log.contains("] [D] int qMain(int, char**) app finished\r\n"));
    QVERIFY(log.contains("] [D] int qMain(int, char**) app.exec result:  0\r\n"));

    const QString conf = folder->filePath("zavix.conf");
    QVERIFY(read("zavix.conf").contains("FullLog=true"));
    QCOMPARE(QFile::permissions(conf) & 0x0077, QFileDevice::Permissions());

    // Second run: the store exists, so nothing older is looked for.
    QCOMPARE(runZavix(), 0);
    QVERIFY(!read("log.txt").contains("old config file"));
}

void TestStartup::takesOverOlderSettingsFileOnlyWhenNew()
{
    QVERIFY(QDir(folder->path()).mkpath("backup/deeper"));
    QSettings first(folder->filePath("backup/zavix.exe.conf"), QSettings::IniFormat);
    first.setValue("skin", QStringLiteral("2"));
    first.sync();
    QSettings last(folder->filePath("backup/deeper/zavix.conf"), QSettings::IniFormat);
    last.setValue("skin", QStringLiteral("3"));
    last.setValue("password", QStringLiteral("AwUxxx"));
    last.sync();

    QCOMPARE(runZavix(), 0);
    const QByteArray log = read("log.txt");
    QVERIFY(
        log.contains("will be used:  " + folder->filePath("backup/deeper/zavix.conf").toUtf8()));
    QVERIFY(!log.contains("AwUxxx")); // credentials stay out of the log
    QSettings store(folder->filePath("zavix.conf"), QSettings::IniFormat);
    QCOMPARE(store.value("skin").toString(), QStringLiteral("3"));
    QCOMPARE(store.value("FullLog").toBool(), true);
}

void TestStartup::importsNativeStoreEnciphered()
{
    const QString nativePath = folder->filePath("xdg/Unknown Organization/zavix.conf");
    {
        QSettings native(nativePath, QSettings::IniFormat);
        native.setValue("password", QStringLiteral("hunter2"));
        native.setValue("favorite", QStringLiteral("nl3"));
    }
    QCOMPARE(runZavix(), 0);

    const QByteArray conf = read("zavix.conf");
    QVERIFY(conf.contains("favorite=nl3"));
    QVERIFY(conf.contains("password="));
    QVERIFY(!conf.contains("hunter2"));
    QVERIFY(!read("log.txt").contains("hunter2"));
    QSettings native(nativePath, QSettings::IniFormat);
    QVERIFY(native.allKeys().isEmpty());
}

void TestStartup::fullLogOffLeavesEmptyLog()
{
    QSettings conf(folder->filePath("zavix.conf"), QSettings::IniFormat);
    conf.setValue("FullLog", false);
    conf.sync();
    QByteArray console;
    QCOMPARE(runZavix(&console), 0);
    QVERIFY(QFile::exists(folder->filePath("log.txt")));
    QCOMPARE(read("log.txt").size(), 0);
    // Without the log's handler Qt's own output remains.
    QVERIFY(console.contains("zavix version:  4.5"));
    QVERIFY(!console.contains("]  [D]  zavix version"));
}

void TestStartup::switches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("softwareRendering");
    QTest::addColumn<bool>("debug");

    QTest::newRow("none") << QStringList() << false << false;
    QTest::newRow("-X") << QStringList { "-X" } << true << false;
    QTest::newRow("--X") << QStringList { "--X" } << true << false;
    QTest::newRow("-Xlonger") << QStringList { "-Xlonger" } << true << false;
    QTest::newRow("lower case") << QStringList { "-x", "--d" } << false << false;
    QTest::newRow("no dash") << QStringList { "X", "D" } << false << false;
    QTest::newRow("-D then --X") << QStringList { "-D", "--X" } << true << true;
}

void TestStartup::switches()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, softwareRendering);
    QFETCH(bool, debug);

    QByteArray console;
    QCOMPARE(runZavix(&console, arguments), 0);
    const QByteArray log = read("log.txt");
    QVERIFY(log.contains(
        QByteArray("] [D] useSoftwareOpenGL:  ") + (softwareRendering ? "true" : "false")));
    QVERIFY(log.contains(QByteArray("] [D] haveDArg:  ") + (debug ? "true" : "false")));
    // Every argument the switch test looked at, before the log existed.
    QVERIFY(console.contains("argv#  0  is  " + folder->filePath("zavix").toUtf8()));
    // Nothing beside the program to remember the switch in.
    QVERIFY(!read("zavix.conf").contains("useSoftwareOpenGL"));
}

void TestStartup::softwareRenderingRemembered()
{
    // A settings file beside the program keeps the switch for later runs.
    QCOMPARE(runZavix(), 0);
    QCOMPARE(runZavix(nullptr, { "-X" }), 0);
    QVERIFY(read("zavix.conf").contains("useSoftwareOpenGL=true"));
    QCOMPARE(runZavix(), 0);
    QVERIFY(read("log.txt").contains("] [D] useSoftwareOpenGL:  true"));

    QSettings conf(folder->filePath("zavix.conf"), QSettings::IniFormat);
    conf.setValue("useSoftwareOpenGL", false);
    conf.sync();
    QCOMPARE(runZavix(), 0);
    QVERIFY(read("log.txt").contains("] [D] useSoftwareOpenGL:  false"));
}

void TestStartup::foreignConfFileLeftAlone()
{
    // An unrelated ".conf" that sorts before the program's own file.
    const QByteArray foreign = "client\ndev tun\nremote 192.0.2.1 1194\n";
    QFile client(folder->filePath("client.conf"));
    QVERIFY(client.open(QIODevice::WriteOnly));
    client.write(foreign);
    client.close();
    const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup
        | QFileDevice::ReadOther;
    QVERIFY(client.setPermissions(shared));

    // Without the program's own file the switch is remembered nowhere.
    QCOMPARE(runZavix(nullptr, { "-X" }), 0);
    QCOMPARE(read("client.conf"), foreign);
    QVERIFY(!read("zavix.conf").contains("useSoftwareOpenGL"));

    // With it, the switch goes there and is read back from there.
    QCOMPARE(runZavix(nullptr, { "-X" }), 0);
    QVERIFY(read("zavix.conf").contains("useSoftwareOpenGL=true"));
    QCOMPARE(runZavix(), 0);
    QVERIFY(read("log.txt").contains("] [D] useSoftwareOpenGL:  true"));
    QCOMPARE(read("client.conf"), foreign);
    QCOMPARE(QFile::permissions(folder->filePath("client.conf")), shared);
}

void TestStartup::environmentWithoutSecrets()
{
    QProcessEnvironment extra;
    extra.insert("ZAVIX_TEST_PLAIN", "plain-value");
    extra.insert("ZAVIX_TEST_TOKEN", "t0ken-value");
    extra.insert("ZAVIX_DB_PASSWORD", "pa55-value");
    extra.insert("ZAVIX_SIGNING_KEY", "k3y-value");
    QByteArray console;
    QCOMPARE(runZavix(&console, {}, extra), 0);
    const QByteArray log = read("log.txt");
    QVERIFY(log.contains("] [D] systemEnvironment:  ("));
    QVERIFY(log.contains("ZAVIX_TEST_PLAIN=plain-value"));
    QVERIFY(log.contains("ZAVIX_TEST_TOKEN=<hidden>"));
    for (const QByteArray secret : { "t0ken-value", "pa55-value", "k3y-value" }) {
        QVERIFY2(!log.contains(secret), secret.constData());
        QVERIFY2(!console.contains(secret), secret.constData());
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
