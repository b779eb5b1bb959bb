// The log module's small toolbox: file helpers, the countdown and the names of
// address-configuration kinds.

#include "core/countdown.h"
#include "core/fileutils.h"

#include <QTemporaryDir>
#include <QtTest>

class TestFileUtils : public QObject
{
    Q_OBJECT

private slots:
    void writeAndReadBack();
    void failuresWarnWithSignature();
    void countdown();
    void ipConfigKindNames();
};

void TestFileUtils::writeAndReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a/b/c.txt");
    qstring_to_file(path, QStringLiteral("Zürich\n"));
    QCOMPARE(qbytearray_from_file(path), QStringLiteral("Zürich\n").toUtf8());
    QCOMPARE(qstring_from_file(path), QStringLiteral("Zürich\n"));
    qbytearray_to_file(path, QByteArray()); // truncates, writes nothing
    QCOMPARE(QFileInfo(path).size(), qint64(0));
}

void TestFileUtils::failuresWarnWithSignature()
{
    QTemporaryDir dir;
    QTest::ignoreMessage(
        QtWarningMsg, "QByteArray qbytearray_from_file(const QString&, bool)  !f.open");
    QVERIFY(qbytearray_from_file(dir.filePath("missing")).isEmpty());
    QVERIFY(qbytearray_from_file(dir.filePath("missing"), false).isEmpty()); // silent

    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(
        QtWarningMsg, "void qbytearray_to_file(const QString&, const QByteArray&)  !d.mkpath");
    qbytearray_to_file(dir.filePath("file/below/x.txt"), "x");
    QTest::ignoreMessage(
        QtWarningMsg, "void qbytearray_to_file(const QString&, const QByteArray&)  !f.open");
    qbytearray_to_file(dir.path(), "x"); // a folder cannot be opened as a file
}

void TestFileUtils::countdown()
{
    Countdown c(30, 10);
    int steps = 0;
    while (c.step())
        ++steps;
    QCOMPARE(steps, 2);
    QCOMPARE(c.remaining(), 0);
}

void TestFileUtils::ipConfigKindNames()
{
    QCOMPARE(ipConfigKindName(0), QStringLiteral("Unknown"));
    QCOMPARE(ipConfigKindName(1), QStringLiteral("Manual"));
    QCOMPARE(ipConfigKindName(2), QStringLiteral("DHCP"));
    QCOMPARE(ipConfigKindName(3), QStringLiteral("DHCPWithManualIP"));
    QCOMPARE(ipConfigKindName(4), QStringLiteral("???"));
    QCOMPARE(ipConfigKindName(-1), QStringLiteral("???"));
}

QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
