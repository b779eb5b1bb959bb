// The zavix program's start-up and end, run for real with its window (Xvfb) from scratch
// program folders over the stand-ins: the log and the settings file it leaves there, the
// takeover of older settings, the switches, the elevation, and the exit codes.

#include "programfolder.h"
#include "shelltestmain.h"
#include "smallfilesystem.h"
#include "zavixprocess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>

#include <csignal>

#include <unistd.h>

namespace {

const QString windowTitle = QStringLiteral("ZAVIX");
constexpr int startTimeoutMs = 30000;

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// Prepares `folder` on a file system of its own, which the test fills (room for copies of the
// program and the stand-ins, which cannot be linked from another file system). Null, with the
// reason, when it cannot.
SmallFileSystem *onASmallDisk(ProgramFolder &folder, QString *error)
{
    const QString root = folder.scratch(QStringLiteral("small"));
    QDir().mkpath(root);
    QScopedPointer<SmallFileSystem> disk(new SmallFileSystem(root, "96m"));
    if (!disk->isMounted()) {
        *error = disk->error();
        return nullptr;
    }
    return folder.prepare(error, QStringLiteral("small")) ? disk.take() : nullptr;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

public:
    explicit TestStartup(XServer *xserver)
        : x(xserver)
    { }

private slots:
    void init();
    void normalStartAndClose();
    void firstRunInAnEmptyFolder();
    void takesOverOlderSettingsFileOnlyWhenNew();
    void importsNativeStoreEnciphered_data();
    void importsNativeStoreEnciphered();
    void fullLogOffLeavesEmptyLog();
    void switches_data();
    void switches();
    void softwareRenderingRemembered();
    void foreignConfFileLeftAlone();
    void environmentWithoutSecrets();
    void damagedSettingsFile_data();
    void damagedSettingsFile();
    void settingsKeptOnAFullDisk();
    void openVpnConfigurationOnAFullDisk();
    void qmlDiskCacheLeftOff_data();
    void qmlDiskCacheLeftOff();
    void firstFrameShowsThePage_data();
    void firstFrameShowsThePage();
    void elevation_data();
    void elevation();

private:
    // Starts the program, waits for its window and closes it as the window's close button
    // does; returns the exit code (the settings must let a close end the program).
    int runAndClose(const QStringList &arguments = {}, QByteArray *console = nullptr);
    QByteArray log() const { return folder->read(QStringLiteral("log.txt")); }
    QByteArray settings() const { return folder->read(QStringLiteral("zavix.conf")); }
    void closeEndsTheProgram() const
    {
        folder->setSetting(QStringLiteral("minimizeOnClose2"), QStringLiteral("false"));
    }

    XServer *x;
    QScopedPointer<ProgramFolder> folder;
};

void TestStartup::init()
{
    folder.reset(new ProgramFolder);
    QString error;
    QVERIFY2(folder->prepare(&error), qPrintable(error));
}

int TestStartup::runAndClose(const QStringList &arguments, QByteArray *console)
{
    ZavixProcess zavix(*folder);
    zavix.start(arguments);
    const quint32 window = x->waitForShownWindow(zavix.pid(), windowTitle, startTimeoutMs);
    if (!window) {
        qWarning().noquote() << "no window; console:" << zavix.console().right(3000);
        return -3;
    }
    x->close(window);
    const int code = zavix.exitCode(startTimeoutMs);
    if (code == -1)
        qWarning().noquote() << "still running; log:" << log().right(4000);
    if (console)
        *console = zavix.console();
    return code;
}

void TestStartup::normalStartAndClose()
{
    folder->write(QStringLiteral("log.txt"), "STALE\r\n");
    closeEndsTheProgram();

    QByteArray console;
    QCOMPARE(runAndClose({}, &console), 0);

    const QByteArray text = log();
    QVERIFY(!text.contains("STALE"));
    const QRegularExpression fileLine(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] \\[[DWCFI]\\] .*\r$"));
    const QList<QByteArray> lines = text.split('\n');
    // Every message begins a line of its own (a message of several lines goes on below).
    for (const QByteArray &line : lines)
        if (line.startsWith('['))
            QVERIFY2(fileLine.match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
    // The run's own lines come first, then the start-up's, in order, and the end's last.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\[[\\d:]{8}\\] \\[D\\] \\d{4}\\.\\d\\d\\.\\d\\d "
                                               "\\d\\d:\\d\\d:\\d\\d\r$"))
                 .match(QString::fromLocal8Bit(lines.first()))
                 .hasMatch(),
        lines.first().constData());
    const QList<QByteArray> ordered
        = { "] [D] systemEnvironment:  (", "] [D] qVersion:  ", "] [D] zavix version:  4.5\r",
              "] [D] app start from:  " + utf8(folder->program()),
              "] [D] app params:  (" + utf8(folder->program()) + ")",
              "] [D] config file path:  " + utf8(folder->path("zavix.conf")),
              "] [D] log file path:  " + utf8(folder->path("log.txt")),
              "] [D] ssl library build version:  ", "] [D] ssl library run-time version:  ",
              "] [D] useSoftwareOpenGL:  false", "] [D] haveDArg:  false",
              "] [D] bool Model::onMainWindowClosing() begin",
              "] [D] int qMain(int, char**) app finished\r",
              "] [D] int qMain(int, char**) app.exec result:  0\r" };
    int at = 0;
    for (const QByteArray &expected : ordered) {
        const int found = text.indexOf(expected, at);
        QVERIFY2(found >= 0, expected.constData());
        at = found + expected.size();
    }
    QVERIFY(text.endsWith("] [D] int qMain(int, char**) app.exec result:  0\r\n"));
    QVERIFY(console.contains("]  [D]  zavix version:  4.5\n"));

    QVERIFY(settings().contains("FullLog=true"));
    QCOMPARE(QFile::permissions(folder->path("zavix.conf")) & 0x0077, QFileDevice::Permissions());

    // Told to end before the applications of the default level when the session ends.
    const QList<QJsonObject> shutdownOrder = folder->journal("kernel32");
    QCOMPARE(shutdownOrder.size(), 2);
    QCOMPARE(shutdownOrder.at(0).value("call").toString(),
        QStringLiteral("GetProcessShutdownParameters"));
    QCOMPARE(shutdownOrder.at(1).value("call").toString(),
        QStringLiteral("SetProcessShutdownParameters"));
    QCOMPARE(shutdownOrder.at(1).value("level").toInt(), 0x281);
    QCOMPARE(shutdownOrder.at(1).value("flags").toInt(), 0);
    QCOMPARE(shutdownOrder.at(1).value("rc").toInt(), 1);
}

void TestStartup::firstRunInAnEmptyFolder()
{
    ZavixProcess zavix(*folder);
    zavix.start();
    QVERIFY(x->waitForShownWindow(zavix.pid(), windowTitle, startTimeoutMs));
    const QByteArray text = log();
    QVERIFY(text.contains("] [D] - conf file not exist:  " + utf8(folder->path("zavix.conf"))));
    QVERIFY(text.contains("] [D] old config file not found"));
    // Closing the window keeps the program in the tray by default: the window is hidden (the
    // log line comes before that), the program runs on.
    const quint32 window = x->windows(zavix.pid(), windowTitle).value(0);
    x->close(window);
    QVERIFY(folder->waitForLog("hide main window", startTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(!x->isShown(window), startTimeoutMs);
    QVERIFY(zavix.isRunning());
    zavix.kill();
}

void TestStartup::takesOverOlderSettingsFileOnlyWhenNew()
{
    QVERIFY(QDir(folder->path()).mkpath("backup/deeper"));
    QSettings first(folder->path("backup/zavix.exe.conf"), QSettings::IniFormat);
    first.setValue("marker", QStringLiteral("first"));
    first.sync();
    QSettings last(folder->path("backup/deeper/zavix.conf"), QSettings::IniFormat);
    last.setValue("marker", QStringLiteral("last"));
    last.setValue("password", QStringLiteral("AwUxxx"));
    last.setValue("minimizeOnClose2", QStringLiteral("false"));
    last.sync();

    QCOMPARE(runAndClose(), 0);
    const QByteArray text = log();
    QVERIFY(text.contains("will be used:  " + utf8(folder->path("backup/deeper/zavix.conf"))));
    QVERIFY(!text.contains("AwUxxx")); // credentials stay out of the log
    QSettings store(folder->path("zavix.conf"), QSettings::IniFormat);
    QCOMPARE(store.value("marker").toString(), QStringLiteral("last"));
    QCOMPARE(store.value("FullLog").toBool(), true);

    // Second run: the store exists, so nothing older is looked for.
    QCOMPARE(runAndClose(), 0);
    QVERIFY(!log().contains("old config file"));
}

void TestStartup::importsNativeStoreEnciphered_data()
{
    QTest::addColumn<QByteArray>("content");
    // The store cannot be cleared: a second start leaves the user's newer choice alone.
    QTest::addColumn<bool>("immutable");
    // Lines of the settings file after the first start.
    QTest::addColumn<QByteArrayList>("kept");
    const QByteArray account = "[General]\nfavorite=nl3\npassword=hunter2\n";
    QTest::newRow("plain") << account << false << QByteArrayList { "favorite=nl3" };
    // A walk through the groups entered the group without a name forever: the program
    // crashed before its window, at every start.
    QTest::newRow("keys beginning with a slash or holding two")
        << account + "%2Fx=1\n[a]\n\\\\b=2\n"
        << false << QByteArrayList { "favorite=nl3", "\n\\x=1\n", "[a]\n\\\\b=2\n" };
    QTest::newRow("a store that cannot be cleared")
        << account << true << QByteArrayList { "favorite=nl3", "legacySettingsTakenOver=" };
}

void TestStartup::importsNativeStoreEnciphered()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, immutable);
    QFETCH(QByteArrayList, kept);
    closeEndsTheProgram();
    const QString nativeFolder = folder->path("xdg/Unknown Organization");
    const QString nativePath = nativeFolder + QStringLiteral("/zavix.conf");
    QVERIFY(QDir().mkpath(nativeFolder));
    QScopedPointer<SmallFileSystem> disk;
    if (immutable) {
        // A file system of the test's own: a file left immutable by a failed run goes with it.
        disk.reset(new SmallFileSystem(nativeFolder, "64k"));
        QVERIFY2(disk->isMounted(), qPrintable(disk->error()));
    }
    folder->write(QStringLiteral("xdg/Unknown Organization/zavix.conf"), content);
    QString why;
    if (immutable && !SmallFileSystem::setImmutable(nativePath, true, &why))
        QSKIP(qPrintable(QStringLiteral("tmpfs of this kernel has no immutable flag: ") + why));
    const auto mutableAgain = qScopeGuard([&] {
        if (immutable)
            SmallFileSystem::setImmutable(nativePath, false, &why);
    });
    QByteArray console;
    QCOMPARE(runAndClose({}, &console), 0);

    const QByteArray conf = settings();
    for (const QByteArray &line : kept)
        QVERIFY2(conf.contains(line), (line + " in:\n" + conf).constData());
    QVERIFY(conf.contains("password="));
    QVERIFY(!conf.contains("hunter2"));
    QVERIFY(!log().contains("hunter2"));
    QSettings native(nativePath, QSettings::IniFormat);
    QCOMPARE(native.allKeys().isEmpty(), !immutable);
    if (!immutable)
        return;
    // Told, once.
    QVERIFY2(
        console.contains("qmlShowToast: The settings of an older version in " + utf8(nativePath)
            + " are taken over, but they cannot be removed there (Operation not permitted): "
              "they are not taken over again."),
        console.right(3000).constData());
    folder->setSetting(QStringLiteral("favorite"), QStringLiteral("newer"));
    QCOMPARE(runAndClose({}, &console), 0);
    QVERIFY(settings().contains("favorite=newer"));
    QCOMPARE(folder->read(QStringLiteral("xdg/Unknown Organization/zavix.conf")), content);
    QVERIFY(log().contains("taken over before, still cannot be removed there"));
    QVERIFY(!console.contains("qmlShowToast: The settings of an older version"));
}

void TestStartup::fullLogOffLeavesEmptyLog()
{
    closeEndsTheProgram();
    folder->setSetting("FullLog", false);
    folder->write(QStringLiteral("log.txt"), "STALE\r\n");
    QByteArray console;
    QCOMPARE(runAndClose({}, &console), 0);
    QVERIFY(QFile::exists(folder->path("log.txt")));
    QCOMPARE(log().size(), 0);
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
    QTest::newRow("--Dfoo") << QStringList { "--Dfoo" } << false << true;
    QTest::newRow("-D then --X") << QStringList { "-D", "--X" } << true << true;
}

void TestStartup::switches()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, softwareRendering);
    QFETCH(bool, debug);

    // No settings file beside the program to remember the switch in. Without one the close
    // would only hide the window: the settings taken over from a sub-folder let it end.
    QSettings older(folder->path("old/zavix.conf"), QSettings::IniFormat);
    older.setValue("minimizeOnClose2", QStringLiteral("false"));
    older.sync();

    QByteArray console;
    QCOMPARE(runAndClose(arguments, &console), 0);
    const QByteArray text = log();
    QVERIFY(text.contains(
        QByteArray("] [D] useSoftwareOpenGL:  ") + (softwareRendering ? "true" : "false")));
    QVERIFY(text.contains(QByteArray("] [D] haveDArg:  ") + (debug ? "true" : "false")));
    QCOMPARE(text.contains("start load testing"), debug);
    // Every argument the switch test looked at, before the log existed.
    QVERIFY(console.contains("argv#  0  is  " + utf8(folder->program())));
    QVERIFY(!settings().contains("useSoftwareOpenGL=true"));
}

void TestStartup::softwareRenderingRemembered()
{
    // A settings file beside the program keeps the switch for later runs.
    closeEndsTheProgram();
    QCOMPARE(runAndClose({ "-X" }), 0);
    QVERIFY(settings().contains("useSoftwareOpenGL=true"));
    QCOMPARE(runAndClose(), 0);
    QVERIFY(log().contains("] [D] useSoftwareOpenGL:  true"));

    folder->setSetting("useSoftwareOpenGL", false);
    QCOMPARE(runAndClose(), 0);
    QVERIFY(log().contains("] [D] useSoftwareOpenGL:  false"));
}

void TestStartup::foreignConfFileLeftAlone()
{
    // An unrelated ".conf" that sorts before the program's own file.
    const QByteArray foreign = "client\ndev tun\nremote 192.0.2.1 1194\n";
    folder->write("client.conf", foreign);
    const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup
        | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(folder->path("client.conf"), shared));
    // The program's own file comes only from settings taken over from a sub-folder.
    QSettings older(folder->path("old/zavix.conf"), QSettings::IniFormat);
    older.setValue("minimizeOnClose2", QStringLiteral("false"));
    older.sync();

    // Without the program's own file the switch is remembered nowhere.
    QCOMPARE(runAndClose({ "-X" }), 0);
    QCOMPARE(folder->read("client.conf"), foreign);
    QVERIFY(!settings().contains("useSoftwareOpenGL=true"));

    // With it, the switch goes there and is read back from there.
    QCOMPARE(runAndClose({ "-X" }), 0);
    QVERIFY(settings().contains("useSoftwareOpenGL=true"));
    QCOMPARE(runAndClose(), 0);
    QVERIFY(log().contains("] [D] useSoftwareOpenGL:  true"));
    QCOMPARE(folder->read("client.conf"), foreign);
    QCOMPARE(QFile::permissions(folder->path("client.conf")), shared);
}

void TestStartup::environmentWithoutSecrets()
{
    closeEndsTheProgram();
    qputenv("ZAVIX_TEST_PLAIN", "plain-value");
    qputenv("ZAVIX_TEST_TOKEN", "t0ken-value");
    qputenv("ZAVIX_DB_PASSWORD", "pa55-value");
    qputenv("ZAVIX_SIGNING_KEY", "k3y-value");
    QByteArray console;
    const int code = runAndClose({}, &console);
    for (const char *name :
        { "ZAVIX_TEST_PLAIN", "ZAVIX_TEST_TOKEN", "ZAVIX_DB_PASSWORD", "ZAVIX_SIGNING_KEY" })
        qunsetenv(name);
    QCOMPARE(code, 0);
    const QByteArray text = log();
    QVERIFY(text.contains("] [D] systemEnvironment:  ("));
    QVERIFY(text.contains("ZAVIX_TEST_PLAIN=plain-value"));
    QVERIFY(text.contains("ZAVIX_TEST_TOKEN=<hidden>"));
    for (const QByteArray secret : { "t0ken-value", "pa55-value", "k3y-value" }) {
        QVERIFY2(!text.contains(secret), secret.constData());
        QVERIFY2(!console.contains(secret), secret.constData());
    }
}

void TestStartup::damagedSettingsFile_data()
{
    QTest::addColumn<QString>("kind"); // "folder", "unreadable", "file", "native"
    QTest::addColumn<QByteArray>("content");
    // What start-up says of it; nothing when empty.
    QTest::addColumn<QByteArray>("reported");
    // How the file found is kept: "copy" (the file written anew with what was read), "moved"
    // (nothing in it read), "none".
    QTest::addColumn<QString>("aside");
    // Lines of the settings saved at the end, and text that must never reach them.
    QTest::addColumn<QByteArrayList>("kept");
    QTest::addColumn<QByteArray>("neverSaved");
    // The run connects (the account and the auto-connect come from the settings of an older
    // version, which start-up takes over): OpenVPN is started once its record is saved.
    QTest::addColumn<bool>("connects");

    const QByteArray lines = "[General]\nbeforeTheCut=1\nFullLog=true\n";
    const QByteArray typed = "@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";
    const QByteArray nul(1, '\0');
    QTest::newRow("a folder") << "folder" << QByteArray() << QByteArray("is a folder") << "none"
                              << QByteArrayList() << QByteArray() << false;
    QTest::newRow("unreadable") << "unreadable" << QByteArray("[General]\nskin=1\n")
                                << QByteArray("cannot be read") << "moved" << QByteArrayList()
                                << QByteArray() << false;
    // Files a person saved in an editor: every value is read, as Qt reads it.
    QTest::newRow("last line without a line end")
        << "file"
        << QByteArray(
               "[General]\nskin=1\n\n[group_settings_openvpn]\nkillswitch=true\nlocation=nl3")
        << QByteArray() << "none" << QByteArrayList { "skin=1", "location=nl3" } << QByteArray()
        << true;
    QTest::newRow("a last value without a line end")
        << "file" << lines + "favorite=jp1/nl3" << QByteArray() << "none"
        << QByteArrayList { "beforeTheCut=1", "favorite=jp1/nl3" } << QByteArray() << true;
    QTest::newRow("cut inside its first setting")
        << "file" << QByteArray("[General]\nFullLog=tr") << QByteArray() << "none"
        << QByteArrayList { "FullLog=tr" } << QByteArray() << true;
    QTest::newRow("utf-8 mark") << "file"
                                << QByteArray("\xef\xbb\xbf[General]\nskin=1\nfavorite=jp1/nl3\n")
                                << QByteArray() << "none" << QByteArrayList { "favorite=jp1/nl3" }
                                << QByteArray() << true;
    QTest::newRow("a # comment") << "file"
                                 << QByteArray(
                                        "[General]\n# my account\nskin=1\nfavorite=jp1/nl3\n")
                                 << QByteArray("has text that is no setting (skipped: line 2)")
                                 << "copy" << QByteArrayList { "favorite=jp1/nl3" }
                                 << QByteArray("my account") << true;
    QTest::newRow("a last line that is no setting, without a line end")
        << "file" << lines + "AutoConn"
        << QByteArray("has text that is no setting (skipped: line 4)") << "copy"
        << QByteArrayList { "beforeTheCut=1" } << QByteArray("\nAutoConn\n") << true;
    // Keys Qt lists but cannot give back: written back as Qt writes them.
    QTest::newRow("keys Qt lists but cannot return")
        << "file" << QByteArray("[General]\nskin=1\n=1\n\\x=1\n[a%2F]\nb=1\n") << QByteArray()
        << "none" << QByteArrayList { "\n=1\n", "\n\\x=1\n", "[a]\n\\b=1\n" } << QByteArray()
        << true;
    // A person's edit: a key that ends in a slash. Written back as it reads (a "\" before the
    // "=" would make the line no setting): every save of the run keeps it, and no copy is kept.
    QTest::newRow("a key ending in a slash")
        << "file" << QByteArray("[General]\nskin=1\n[s]\nk/=1\n") << QByteArray() << "none"
        << QByteArrayList { "[s]\nk%2F=1\n" } << QByteArray("k\\=") << true;
    QTest::newRow("NUL in a section header")
        << "file"
        << "[General" + nul + "x]\nfavorite=jp1/nl3\n"
        << QByteArray("has NUL bytes (line 1)") << "copy"
        << QByteArrayList { "[General%00x]\nfavorite=jp1/nl3\n" } << QByteArray() << true;
    // The last blocks of the file never reached the disk.
    QTest::newRow("NUL tail") << "file" << lines + "tailFragment" + QByteArray(600, '\0')
                              << QByteArray("is cut short (it ends in NUL bytes)") << "copy"
                              << QByteArrayList { "beforeTheCut=1" } << QByteArray("tailFragment")
                              << true;
    QTest::newRow("NUL tail inside its first setting")
        << "file"
        << "[General]\n" + QByteArray(300, '\0') << QByteArray("holds no setting that can be read")
        << "moved" << QByteArrayList() << QByteArray() << true;
    QTest::newRow("not text") << "file" << QByteArray("\0\0\x01\x02garbage\n", 12)
                              << QByteArray("holds no setting that can be read") << "moved"
                              << QByteArrayList() << QByteArray("garbage") << true;
    // Values in Qt's form of a typed data stream, which the program never writes: Qt's reader
    // follows the type and count read out of the file, and crashed before the log existed.
    QTest::newRow("@Variant, a region of 2^31 rectangles")
        << "file" << lines + "x=@Variant(\\0\\0\\0G\\x7f\\xff\\xff\\xff)\n"
        << QByteArray("has values in a form this program never writes (skipped: line 4)") << "copy"
        << QByteArrayList { "beforeTheCut=1" } << QByteArray("Variant") << true;
    QTest::newRow("@Variant, a list of 2^31 values")
        << "file"
        << "a=" + typed + "\n"
        << QByteArray("holds no setting that can be read") << "moved" << QByteArrayList()
        << QByteArray("Variant") << true;
    QTest::newRow("@Variant beside a line that is no setting")
        << "file" << lines + "no equals sign\nx=" + typed + "\n"
        << QByteArray("has text that is no setting (skipped: line 4); has values in a form this "
                      "program never writes (skipped: line 5)")
        << "copy" << QByteArrayList { "beforeTheCut=1" } << QByteArray("Variant") << true;
    // The native store of an older version, which Qt's own reader reads: left alone. (Here it
    // lies below the program folder, where the search for older settings files finds it too:
    // read by the store's reader, its typed value left out.)
    QTest::newRow("older version's settings, @Variant beside a line that is no setting")
        << "native"
        << "[General]\nfoo=other\nno equals sign\nx=" + typed + "\n"
        << QByteArray("hold a damaged value: they are not taken over") << "none" << QByteArrayList()
        << QByteArray("Variant") << false;
}

// A settings file the program cannot read whole is said so in the log (and once to the user),
// with the lines that were skipped, and never replaced unseen: a copy is kept, every value that
// reads is used and saved; a file of which nothing reads is kept aside whole, a folder stays as
// it is. The run's saves succeed: OpenVPN is started with its record saved.
void TestStartup::damagedSettingsFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, reported);
    QFETCH(QString, aside);
    QFETCH(QByteArrayList, kept);
    QFETCH(QByteArray, neverSaved);
    QFETCH(bool, connects);
    if (kind == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads a file whatever its permissions");
    const QString conf = folder->path(QStringLiteral("zavix.conf"));
    const QString native = folder->path(QStringLiteral("xdg/Unknown Organization/zavix.conf"));
    QFile::remove(conf);
    QVERIFY(QDir().mkpath(QFileInfo(native).path()));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(conf));
    } else if (kind == QLatin1String("native")) {
        folder->write(QStringLiteral("xdg/Unknown Organization/zavix.conf"), content);
    } else {
        folder->write(QStringLiteral("zavix.conf"), content);
        if (kind == QLatin1String("unreadable"))
            QVERIFY(QFile::setPermissions(conf, QFileDevice::WriteOwner));
    }
    if (connects) {
        QSettings older(native, QSettings::IniFormat);
        older.setValue(QStringLiteral("username"), QStringLiteral("user"));
        older.setValue(QStringLiteral("password"), QStringLiteral("secret"));
        older.setValue(QStringLiteral("AutoConnect"), QStringLiteral("true"));
        older.setValue(QStringLiteral("Protocol"), QStringLiteral("OpenVPN 128-bit"));
    }

    ZavixProcess zavix(*folder);
    zavix.start();
    QVERIFY(x->waitForShownWindow(zavix.pid(), windowTitle, startTimeoutMs));
    if (!reported.isEmpty())
        QVERIFY2(folder->waitForLog(reported, startTimeoutMs), log().right(3000).constData());
    // Up to the start of OpenVPN, or the refusal to start it.
    const QByteArray started = "m_process.start: ";
    const QByteArray refused = "the record of the OpenVPN start cannot be stored";
    if (connects)
        QTRY_VERIFY_WITH_TIMEOUT(
            log().contains(started) || log().contains(refused), startTimeoutMs);
    // Closing the window keeps the program in the tray (no setting could say otherwise): a
    // termination signal ends it.
    ::kill(pid_t(zavix.pid()), SIGTERM);
    QCOMPARE(zavix.exitCode(startTimeoutMs), 0);

    const QByteArray text = log();
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFileInfo(conf).isDir());
        QVERIFY(text.contains("settings cannot be saved"));
        return;
    }
    if (reported.isEmpty())
        QVERIFY2(!text.contains("The settings file"), text.constData());
    const QString keptAs = conf + QStringLiteral(".unreadable");
    // One copy at most, however many times the run saved.
    const QStringList copies
        = QDir(folder->path())
              .entryList({ QStringLiteral("zavix.conf.unreadable*") }, QDir::Files | QDir::Hidden);
    if (aside == QLatin1String("none")) {
        QCOMPARE(copies, QStringList());
    } else {
        QCOMPARE(copies, QStringList { "zavix.conf.unreadable" });
        QVERIFY2(
            text.contains((aside == QLatin1String("copy") ? "a copy is kept as " : "it is kept as ")
                + utf8(keptAs)),
            text.right(3000).constData());
        QFile::setPermissions(keptAs, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(folder->read(QStringLiteral("zavix.conf.unreadable")), content);
    }
    if (kind == QLatin1String("native"))
        QCOMPARE(folder->read(QStringLiteral("xdg/Unknown Organization/zavix.conf")), content);
    // Saved anew, whole, every value that was read kept.
    const QByteArray saved = settings();
    QVERIFY(saved.endsWith('\n'));
    for (const QByteArray &line : kept)
        QVERIFY2(saved.contains(line), (line + " in:\n" + saved).constData());
    if (!neverSaved.isEmpty())
        QVERIFY2(!saved.contains(neverSaved), saved.constData());
    QVERIFY2(!text.contains("settings not saved"), text.right(3000).constData());
    if (connects) {
        QVERIFY2(text.contains(started), text.right(3000).constData());
        QVERIFY(!text.contains(refused));
        QVERIFY(!text.contains("the settings file cannot be written"));
        QVERIFY(saved.contains("openvpnrun_eventname="));
    }
}

// A run whose program folder is full from start to end, quit by a termination signal: every
// write-back of the settings fails, is told once with its cause, and the file stays as it was (Qt's
// own save replaced it by the part that fitted, the account cut off).
void TestStartup::settingsKeptOnAFullDisk()
{
    ProgramFolder small;
    QString error;
    const QScopedPointer<SmallFileSystem> disk(onASmallDisk(small, &error));
    QVERIFY2(disk, qPrintable(error));
    const QString account
        = QStringLiteral("AwV+JpJxQV6V9vAWL+NdFtaHjAb4eeBxSzd6Dbra86vd76Ktxu0JZw==");
    small.setSetting(QStringLiteral("username"), account);
    // Three pages and more once the run adds its options: smaller than Qt's write buffer,
    // which hid the failure until the commit. No log file to take the room left.
    small.setSetting(QStringLiteral("favorite"), QString(12000, QLatin1Char('f')));
    small.setSetting(QStringLiteral("FullLog"), false);
    const QByteArray seeded = small.read(QStringLiteral("zavix.conf"));
    QVERIFY(seeded.contains("username="));
    // Four pages: the stand-ins' journal and state, Qt's lock file, and part of the settings.
    QVERIFY(disk->fill(16384));

    ZavixProcess zavix(small);
    zavix.start();
    QVERIFY(x->waitForShownWindow(zavix.pid(), windowTitle, startTimeoutMs));
    ::kill(pid_t(zavix.pid()), SIGTERM);
    const int code = zavix.exitCode(startTimeoutMs);
    disk->makeRoom();

    QCOMPARE(code, 0);
    QCOMPARE(small.read(QStringLiteral("zavix.conf")), seeded);
    const QByteArray console = zavix.console();
    // Told once, with its cause.
    QCOMPARE(console.count("settings not saved: "), 1);
    QCOMPARE(console.count("settings not saved: " + utf8(small.path("zavix.conf"))
                 + " cannot be written (No space left on device)"),
        1);
    QVERIFY(console.contains("app.exec result:  0"));
}

// A connect on a full disk (here: the program folder's, but for the stand-ins' state, which
// lies there only on this rig): the user sees why the OpenVPN configuration cannot be written,
// as the log, on the same disk, cannot tell. The settings of an older version that bring the
// account and the auto-connect cannot be saved either: they stay where they were, and the
// start says so.
void TestStartup::openVpnConfigurationOnAFullDisk()
{
    ProgramFolder small;
    QString error;
    const QScopedPointer<SmallFileSystem> disk(onASmallDisk(small, &error));
    QVERIFY2(disk, qPrintable(error));
    SmallFileSystem standIns(small.path(QStringLiteral("winsim")), "1m");
    QVERIFY2(standIns.isMounted(), qPrintable(standIns.error()));
    const QString nativePath = small.path(QStringLiteral("xdg/Unknown Organization/zavix.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(nativePath).path()));
    {
        QSettings older(nativePath, QSettings::IniFormat);
        older.setValue(QStringLiteral("username"), QStringLiteral("user"));
        older.setValue(QStringLiteral("password"), QStringLiteral("secret"));
        older.setValue(QStringLiteral("AutoConnect"), QStringLiteral("true"));
        older.setValue(QStringLiteral("Protocol"), QStringLiteral("OpenVPN 128-bit"));
    }
    const QByteArray seeded = small.read(QStringLiteral("xdg/Unknown Organization/zavix.conf"));
    QVERIFY(disk->fill());

    ZavixProcess zavix(small);
    zavix.start();
    QVERIFY(x->waitForShownWindow(zavix.pid(), windowTitle, startTimeoutMs));
    const QByteArray toast = "qmlShowToast: Can't write the OpenVPN configuration "
        + utf8(small.path(QStringLiteral("config.ovpn"))) + ": No space left on device";
    QTRY_VERIFY2_WITH_TIMEOUT(
        zavix.console().contains(toast), zavix.console().right(3000).constData(), startTimeoutMs);
    ::kill(pid_t(zavix.pid()), SIGTERM);
    const int code = zavix.exitCode(startTimeoutMs);
    disk->makeRoom();

    QCOMPARE(code, 0);
    const QByteArray console = zavix.console();
    QVERIFY2(console.contains("qmlShowToast: The settings of an older version in "
                 + utf8(nativePath) + " are in use but could not be saved: "
                 + utf8(small.path(QStringLiteral("zavix.conf")))
                 + " cannot be written (No space left on device)."),
        console.right(3000).constData());
    QCOMPARE(small.read(QStringLiteral("xdg/Unknown Organization/zavix.conf")), seeded);
    QVERIFY(!QFileInfo::exists(small.path(QStringLiteral("config.ovpn"))));
}

void TestStartup::qmlDiskCacheLeftOff_data()
{
    QTest::addColumn<bool>("full");
    QTest::newRow("room on the disk") << false;
    QTest::newRow("full disk") << true;
}

// The QML is compiled into the program, so its disk cache (in ~/.cache) is left off: nothing is
// written there, and a full disk there does not end the program.
void TestStartup::qmlDiskCacheLeftOff()
{
    QFETCH(bool, full);
    closeEndsTheProgram();
    const QString cache = folder->path(QStringLiteral("home/.cache"));
    QVERIFY(QDir().mkpath(cache));
    SmallFileSystem disk(cache, "1m");
    QVERIFY2(disk.isMounted(), qPrintable(disk.error()));
    // The cache's folder made while there is room: only its files fail to be written.
    const QString qmlCache = cache + QStringLiteral("/zavix/qmlcache");
    QVERIFY(QDir().mkpath(qmlCache));
    if (full)
        QVERIFY(disk.fill());
    QCOMPARE(runAndClose(), 0);
    QCOMPARE(QDir(qmlCache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
}

void TestStartup::firstFrameShowsThePage_data()
{
    QTest::addColumn<QString>("skin");
    QTest::newRow("standard skin") << QStringLiteral("1");
    QTest::newRow("its light colours") << QStringLiteral("2");
}

// The window shows once its skin is made: the first frame on the screen is the skin's first
// page, not the empty window with the logo. The frames come from the program's own marker of
// the start-up benchmark (ZAVIX_FIRST_FRAME_MARKER), which counts those swapped before it.
void TestStartup::firstFrameShowsThePage()
{
    QFETCH(QString, skin);
    closeEndsTheProgram();
    folder->setSetting(QStringLiteral("skin"), skin);
    qputenv("ZAVIX_FIRST_FRAME_MARKER", "1");
    const auto unset = qScopeGuard([] { qunsetenv("ZAVIX_FIRST_FRAME_MARKER"); });
    ZavixProcess zavix(*folder);
    zavix.start();
    const quint32 window = x->waitForShownWindow(zavix.pid(), windowTitle, startTimeoutMs);
    QVERIFY2(window, zavix.console().right(3000).constData());
    const QRegularExpression marker(QStringLiteral("ZAVIX_FIRST_FRAME \\d+ (\\d+)\n"));
    QRegularExpressionMatch match;
    QTRY_VERIFY_WITH_TIMEOUT(
        (match = marker.match(QString::fromLocal8Bit(zavix.console()))).hasMatch(), startTimeoutMs);
    QCOMPARE(match.captured(1).toInt(), 0);
    x->close(window);
    QCOMPARE(zavix.exitCode(startTimeoutMs), 0);
}

void TestStartup::elevation_data()
{
    QTest::addColumn<QJsonObject>("state");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("outcome"); // "runs", "restarted", "refused", "box"
    QTest::addColumn<int>("exitCode");

    const QJsonObject limitedUser { { "adminMember", false }, { "elevationType", 3 } };
    QTest::newRow("administrator") << QJsonObject {
        { "token", QJsonObject { { "adminMember", true }, { "elevationType", 2 } } }
    } << QStringList() << "runs" << 0;
    QTest::newRow("no UAC (Windows XP)") << QJsonObject { { "token", limitedUser },
        { "version", QJsonObject { { "major", 5 }, { "minor", 1 }, { "platform", 2 } } } }
                                         << QStringList() << "runs" << 0;
    QTest::newRow("restarted elevated")
        << QJsonObject { { "token", limitedUser } } << QStringList { "--update", "two words" }
        << "restarted" << 0;
    QTest::newRow("prompt declined")
        << QJsonObject { { "token", limitedUser }, { "shell", QJsonObject { { "result", 1223 } } } }
        << QStringList() << "refused" << 1;
    QTest::newRow("elevated and still without rights")
        << QJsonObject { { "token", limitedUser } } << QStringList { "--elevated" } << "box" << 1;
}

void TestStartup::elevation()
{
    QFETCH(QJsonObject, state);
    QFETCH(QStringList, arguments);
    QFETCH(QString, outcome);
    QFETCH(int, exitCode);

    closeEndsTheProgram();
    folder->setState(state);
    ZavixProcess zavix(*folder);
    zavix.start(arguments);

    if (outcome == QLatin1String("runs")) {
        const quint32 window = x->waitForShownWindow(zavix.pid(), windowTitle, startTimeoutMs);
        QVERIFY(window);
        x->close(window);
    } else if (outcome == QLatin1String("box")) {
        const quint32 box = x->waitForShownWindow(zavix.pid(), "zavix", startTimeoutMs);
        QVERIFY(box);
        x->close(box);
    }
    QCOMPARE(zavix.exitCode(startTimeoutMs), exitCode);

    const QList<QJsonObject> shell = folder->journal("shell32");
    // A copy that ends before it holds the single-instance lock writes to its console only:
    // the log file may be a running copy's.
    const QByteArray text = outcome == QLatin1String("runs") || outcome == QLatin1String("box")
        ? log()
        : zavix.console();
    if (outcome == QLatin1String("runs") || outcome == QLatin1String("box")) {
        QVERIFY(shell.isEmpty());
        QCOMPARE(text.contains("executeElevated: "), false);
        return;
    }
    // The program itself, its arguments (program path first) and "--elevated", with the
    // "runas" verb; nothing of the run beyond that.
    QCOMPARE(shell.size(), 1);
    QCOMPARE(shell.first().value("verb").toString(), QStringLiteral("runas"));
    QCOMPARE(shell.first().value("file").toString(), folder->program());
    QStringList expected { folder->program() };
    expected << arguments << QStringLiteral("--elevated");
    QCOMPARE(shell.first().value("argv").toVariant().toStringList(), expected);
    QVERIFY(text.contains("]  [D]  executeElevated:  " + utf8(folder->program())));
    QVERIFY(!text.contains("Model::Model"));
    QVERIFY(x->windows(0, windowTitle).isEmpty());
    if (outcome == QLatin1String("refused"))
        QVERIFY(text.contains("Elevation cancelled"));
}

ZAVIX_SHELL_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
