/*
 * Checks LaunchPaths::assign against a table of module paths, each row giving the input, whether
 * assign succeeds, and the folder and program it must leave. Each row builds a fresh LaunchPaths
 * and passes the string's length with no reliance on a terminator, as the launcher does.
 */
#include "launcher/launchpaths.h"

#include <QtTest>

#include <string>

class TestLaunchPaths : public QObject
{
    Q_OBJECT

private slots:
    void assign_data();
    void assign();
};

namespace {
// "C:\" followed by filler, to the given total length.
QString folderOfLength(int length)
{
    return QStringLiteral("C:\\") + QString(length - 3, QLatin1Char('f'));
}
} // namespace

void TestLaunchPaths::assign_data()
{
    QTest::addColumn<QString>("modulePath");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("program");

    QTest::newRow("install folder")
        << "C:\\Program Files\\Zavix\\zavix-launcher.exe" << true << "C:\\Program Files\\Zavix"
        << "C:\\Program Files\\Zavix\\data\\zavix.exe";
    // A name of another length must not move the cut into the folder part.
    QTest::newRow("renamed short")
        << "C:\\Program Files\\Zavix\\run.exe" << true << "C:\\Program Files\\Zavix"
        << "C:\\Program Files\\Zavix\\data\\zavix.exe";
    QTest::newRow("renamed long") << "C:\\Zavix\\zavix-launcher-backup.exe" << true << "C:\\Zavix"
                                  << "C:\\Zavix\\data\\zavix.exe";
    // The folder part is "D:", two characters with a colon second, so assign keeps its backslash;
    // the program still joins "D:" with "\data\zavix.exe".
    QTest::newRow("drive root") << "D:\\zavix-launcher.exe" << true << "D:\\"
                                << "D:\\data\\zavix.exe";
    QTest::newRow("network share")
        << "\\\\host\\share\\zavix-launcher.exe" << true << "\\\\host\\share"
        << "\\\\host\\share\\data\\zavix.exe";
    // The backward scan finds no backslash and reaches 0, below the minimum of 2.
    QTest::newRow("no folder") << "zavix-launcher.exe" << false << ""
                               << "";
    // The only backslash is at index 0, so the folder length is 1 and assign refuses it.
    QTest::newRow("empty folder") << "\\zavix-launcher.exe" << false << ""
                                  << "";
    QTest::newRow("empty") << "" << false << ""
                           << "";

    // Program path = folder + 15 characters, which must leave room for the
    // terminator in 1024.
    const QString longest = folderOfLength(1008);
    // 1008 folder characters plus 15 make 1023, the last length below Capacity; 1009 makes 1024
    // and fails.
    QTest::newRow("program fills buffer")
        << longest + "\\z.exe" << true << longest << longest + "\\data\\zavix.exe";
    QTest::newRow("program one too long") << folderOfLength(1009) + "\\z.exe" << false << ""
                                          << "";
    // 1004 plus the 19 characters of "\zavix-launcher.exe" make 1023; one more reaches Capacity
    // and fails the module-length check before any scan.
    const QString deepest = folderOfLength(1023 - 19);
    QTest::newRow("module path fills buffer")
        << deepest + "\\zavix-launcher.exe" << true << deepest << deepest + "\\data\\zavix.exe";
    QTest::newRow("module path one too long")
        << folderOfLength(1024 - 19) + "\\zavix-launcher.exe" << false << ""
        << "";
    QTest::newRow("far too long") << folderOfLength(5000) + "\\zavix-launcher.exe" << false << ""
                                  << "";
}

void TestLaunchPaths::assign()
{
    QFETCH(QString, modulePath);
    QFETCH(bool, ok);
    QFETCH(QString, folder);
    QFETCH(QString, program);

    const std::wstring path = modulePath.toStdWString();
    LaunchPaths paths;
    QCOMPARE(paths.assign(path.c_str(), path.size()), ok);
    // Checked on failure too: assign clears both buffers first, so they read empty.
    QCOMPARE(QString::fromWCharArray(paths.folder()), folder);
    QCOMPARE(QString::fromWCharArray(paths.program()), program);
}

QTEST_APPLESS_MAIN(TestLaunchPaths)
#include "tst_launchpaths.moc"
